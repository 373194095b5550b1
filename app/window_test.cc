// The window under Qt's offscreen platform on the test database: creation with and without
// a configuration file, the override file, the states and tray hints as a table of cases,
// a database that takes only the fallback password, one that does not answer with the
// timer retrying, the connection label posted from a request thread, and the addresses.
#include "app/window.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "app/address_discovery.h"
#include "app/log.h"
#include "app/test_env.h"
#include "app/test_port.h"
#include "platform/db/test_db.h"

namespace velmora::app {
namespace {

using testing::ReadFile;
using testing::TestSettings;
using testing::WriteFile;

// Processes events until `done`, or fails after a generous watchdog.
bool WaitUntil(const std::function<bool()>& done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The condition is tested before the limit, so one that came true during the last pass still
  // counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Pauses between two checks, so that the loop does not spin while nothing is pending.
    QTest::qWait(5);
  }
  return true;
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_DATABASE();
    env.vars["VELMORA_EXTERNAL_IP_URL"] = "http://127.0.0.1:1/";  // no outside network
    env.vars["VELMORA_PORT"] = "0";
  }
  void TearDown() override {
    // The window goes before the data module, to which it holds a reference and whose callback it
    // clears.
    window.reset();
    dm.reset();
    // These settings are shared by the whole process; without the restoring, one test's values
    // would reach the next.
    orders::DatabaseSettings() = saved_;
  }

  // The window of the settings so far; messages are recorded instead of shown (and the
  // `whileShown` hook runs as if the box were open), or shown in real boxes.
  TfrmServidorVelmora& Create(int timerInterval = 3600 * 1000, bool realBoxes = false) {
    settings = std::make_unique<Settings>(env.Make());
    dm = std::make_unique<orders::TDM>();
    TfrmServidorVelmora::Options options;
    options.timerInterval = timerInterval;
    if (!realBoxes) {
      options.showMessage = [this](const QString& text, bool error) {
        messages.push_back((error ? "error: " : "message: ") + text.toStdString());
        if (whileShown) whileShown();
      };
    }
    window = std::make_unique<TfrmServidorVelmora>(*dm, *settings, options);
    window->show();
    QCoreApplication::processEvents();
    return *window;
  }

  // A click, and the start or stop it began carried out.
  void Click(QPushButton* button) {
    ASSERT_TRUE(WaitUntil([&] { return !window->Busy(); }));
    button->click();
    EXPECT_TRUE(WaitUntil([&] { return !window->Busy(); }));
  }

  // Takes effect at the next Create, not on a window that exists already.
  void Unreachable() { env.vars["VELMORA_DB_PORT"] = "1"; }

  TestSettings env;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<orders::TDM> dm;
  std::unique_ptr<TfrmServidorVelmora> window;
  std::vector<std::string> messages;
  std::function<void()> whileShown;
  const orders::DbSettings saved_ = orders::DatabaseSettings();
};

TEST_F(Window, ControlsAsBuilt) {
  env.WriteTestIni();
  TfrmServidorVelmora& w = Create();
  EXPECT_EQ(w.size(), QSize(771, 294));
  EXPECT_EQ(w.minimumSize(), w.maximumSize());
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(w.windowTitle(), "Servidor Velmora");
  EXPECT_EQ(w.ButtonStart->geometry(), QRect(7, 1, 121, 33));
  EXPECT_EQ(w.ButtonStop->geometry(), QRect(134, 1, 121, 34));
  EXPECT_EQ(w.edtBanco->geometry(), QRect(7, 55, 248, 21));
  EXPECT_EQ(w.edtNomeBanco->geometry(), QRect(261, 55, 248, 21));
  EXPECT_EQ(w.edtPorta->geometry(), QRect(384, 18, 41, 21));
  EXPECT_EQ(w.Label7->text(), QString::fromUtf8("Versão do APP: 90.0"));
  EXPECT_TRUE(w.Label7->font().bold());
  EXPECT_EQ(w.Label8->font().pixelSize(), 33);
  EXPECT_FALSE(w.lblIpExterno->isVisible());
  EXPECT_FALSE(w.Label6->isVisible());
  EXPECT_EQ(w.lblConectado->palette().color(QPalette::WindowText), QColor(0, 0, 128));
  EXPECT_TRUE(w.Label2->text().startsWith("Atualizado em ")) << w.Label2->text().toStdString();
  EXPECT_TRUE(w.Label2->text().contains(" - "));
  ASSERT_EQ(w.PopupMenu1->actions().size(), 5);  // a separator before Restaurar
  EXPECT_EQ(w.Iniciar1->text(), "Iniciar");
  EXPECT_EQ(w.Parar1->text(), "Parar");
  EXPECT_EQ(w.Restaurar1->text(), "Restaurar");
  EXPECT_EQ(w.EncerrarPrograma1->text(), "Encerrar Programa");
  EXPECT_TRUE(w.Timer1->isActive());
  EXPECT_EQ(w.Timer1->interval(), 3600 * 1000);
}

// The host field turns typed and pasted text upper case; the database name keeps its case,
// which the server's names have, and reaches the file as typed.
TEST_F(Window, TypedTextAndItsCase) {
  struct Case {
    const char* typed;
    const char* pasted;
    const char* host;
    const char* name;
  } cases[] = {{"servidor", "", "SERVIDOR", "servidor"}, {"", "Beleza", "BELEZA", "Beleza"}};
  env.WriteTestIni();
  TfrmServidorVelmora& w = Create();
  for (const Case& c : cases) {
    for (QLineEdit* field : {w.edtBanco, w.edtNomeBanco}) {
      field->clear();
      QTest::keyClicks(field, c.typed);
      QGuiApplication::clipboard()->setText(c.pasted);
      if (*c.pasted) QTest::keySequence(field, QKeySequence::Paste);
    }
    EXPECT_EQ(w.edtBanco->text().toStdString(), c.host);
    EXPECT_EQ(w.edtNomeBanco->text().toStdString(), c.name);
  }
  w.edtBanco->setText("127.0.0.1");
  w.edtNomeBanco->setText("beleza");
  QTest::keyClicks(w.edtNomeBanco, "_x");
  Click(w.ButtonStart);
  EXPECT_EQ(settings->ReadIni().ReadString("Banco", "Nome", "?"), "beleza_x");
}

// A field that the environment sets is read-only with the variable in its tool tip, beats
// the override file, stays out of the configuration file; the port field shows the port
// the service took.
TEST_F(Window, EnvironmentFieldsAndTheBoundPort) {
  env.vars["VELMORA_DB_HOST"] = "127.0.0.1";
  WriteFile(env.IniPath(), "[Banco]\nEndereco=FILEHOST\nPorta=9000\nNome=beleza\n");
  WriteFile(env.folder.File("sys.txt"), "OVERRIDE\n");
  TfrmServidorVelmora& w = Create();
  struct Case {
    QLineEdit* field;
    const char* variable;  // nullptr: the field is the operator's
  } cases[] = {
      {w.edtBanco, "VELMORA_DB_HOST"}, {w.edtPorta, "VELMORA_PORT"}, {w.edtNomeBanco, nullptr}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.field->isReadOnly(), c.variable != nullptr) << c.field->text().toStdString();
    EXPECT_EQ(c.field->toolTip().contains(c.variable ? c.variable : "VELMORA_"), !!c.variable);
  }
  EXPECT_EQ(w.edtBanco->text(), "127.0.0.1");
  EXPECT_TRUE(messages.empty());
  Click(w.ButtonStart);
  ASSERT_TRUE(w.RESTServicePooler.Active());
  EXPECT_EQ(w.edtPorta->text(), QString::number(w.RESTServicePooler.BoundPort()));
  EXPECT_NE(w.edtPorta->text(), "0");
  EXPECT_EQ(ReadFile(env.IniPath()), "[Banco]\nEndereco=FILEHOST\nPorta=9000\nNome=beleza\n");
}

// A port that another program holds is named in the message.
TEST_F(Window, APortInUseIsNamed) {
  testing::TcpPort taken(true);
  env.vars["VELMORA_PORT"] = taken.Port();
  env.WriteTestIni();
  TfrmServidorVelmora& w = Create();
  Click(w.ButtonStart);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind(
                "error: Não é possível iniciar o serviço na porta " + taken.Port() + ": ", 0),
            0u)
      << messages[0];
  EXPECT_FALSE(w.RESTServicePooler.Active());
}

TEST_F(Window, CreationWithAndWithoutAFile) {
  {
    TfrmServidorVelmora& w = Create();
    EXPECT_EQ(w.edtBanco->text(), "localhost");
    EXPECT_EQ(w.edtPorta->text(), "0");  // VELMORA_PORT wins over the default
    EXPECT_EQ(w.edtNomeBanco->text(), "beleza");
    // Creation without a file shows the defaults but does not write them to disk.
    EXPECT_FALSE(std::filesystem::exists(env.IniPath()));
    window.reset();
  }
  // Removed so that the file's 9099 decides the port, both in the field and in the service.
  env.vars.erase("VELMORA_PORT");
  env.WriteTestIni("127.0.0.1", "9099");
  TfrmServidorVelmora& w = Create();
  EXPECT_EQ(w.edtBanco->text(), "127.0.0.1");
  EXPECT_EQ(w.edtPorta->text(), "9099");
  EXPECT_EQ(w.RESTServicePooler.ServicePort, 9099);
  EXPECT_TRUE(dm->DBConn.Connected());
  // The connection is open already, but the label's change is posted and needs the event loop.
  EXPECT_TRUE(WaitUntil([&] { return w.lblConectado->text() == "Conectado"; }));
  EXPECT_TRUE(messages.empty());
}

TEST_F(Window, OverrideFile) {
  struct Case {
    const char* text;
    const char* host;
    const char* serverLine;  // of the data module's connection after creation
  } cases[] = {{"127.0.0.1\nrest\n", "127.0.0.1", "Server=127.0.0.1"}, {"", "", "Server="}};
  for (const Case& c : cases) {
    env.WriteTestIni("FILEHOST");
    WriteFile(env.folder.File("sys.txt"), c.text);
    TfrmServidorVelmora& w = Create();
    EXPECT_EQ(w.edtBanco->text().toStdString(), c.host);
    // The default "?" tells a missing key from an empty value: the second case expects the key to
    // be there with nothing in it.
    EXPECT_EQ(settings->ReadIni().ReadString("Banco", "Endereco", "?"), c.host);
    EXPECT_EQ(dm->DBConn.Params.front(), c.serverLine);
    EXPECT_TRUE(w.RESTServicePooler.ServerMethodClass()) << c.text;
    window.reset();
  }
  // A failed writing ends the creation: no data-module class, addresses as built.
  env.WriteTestIni("FILEHOST");
  // The .invalid domain is reserved and does not resolve, so saving this host throws and
  // FormCreate ends before ServeOrders.
  WriteFile(env.folder.File("sys.txt"), "no-such-host.invalid\n");
  TfrmServidorVelmora& w = Create();
  // One message exactly: the readings fail silently, and Guarded shows the error of the saving
  // once.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("error: ", 0), 0u) << messages[0];
  EXPECT_FALSE(w.RESTServicePooler.ServerMethodClass());
  EXPECT_EQ(w.lblIpInterno->text(), "0.0.0.0");
}

// The window states: the buttons, the three fields, the tray hint and the service.
TEST_F(Window, StateTable) {
  enum Step { kStart, kStop };
  struct Case {
    const char* name;
    bool reachable;
    std::vector<Step> steps;
    bool start, stop, fields;
    const char* hint;
    bool active;
  } cases[] = {
      {"created", true, {}, true, false, true, "Servidor Velmora - INICIADO", false},
      {"running", true, {kStart}, false, true, false, "Servidor Velmora - INICIADO", true},
      {"stopped", true, {kStart, kStop}, true, false, true, "Servidor Velmora - PARADO", false},
      {"restarted",
       true,
       {kStart, kStop, kStart},
       false,
       true,
       false,
       "Servidor Velmora - INICIADO",
       true},
      {"connection failed", false, {}, false, true, true, "Servidor Velmora - INICIADO", false},
      {"connection failed, start",
       false,
       {kStart},
       false,
       true,
       true,
       "Servidor Velmora - INICIADO",
       false},
      {"connection failed, stop",
       false,
       {kStop},
       true,
       false,
       true,
       "Servidor Velmora - PARADO",
       false},
  };
  for (const Case& c : cases) {
    env.vars.erase("VELMORA_DB_PORT");
    if (const char* port = std::getenv("VELMORA_TEST_DB_PORT")) env.vars["VELMORA_DB_PORT"] = port;
    if (!c.reachable) Unreachable();
    env.WriteTestIni();
    TfrmServidorVelmora& w = Create();
    for (Step s : c.steps) Click(s == kStart ? w.ButtonStart : w.ButtonStop);
    EXPECT_EQ(w.ButtonStart->isEnabled(), c.start) << c.name;
    EXPECT_EQ(w.ButtonStop->isEnabled(), c.stop) << c.name;
    EXPECT_EQ(w.edtBanco->isEnabled(), c.fields) << c.name;
    EXPECT_EQ(w.edtPorta->isEnabled(), c.fields) << c.name;
    EXPECT_EQ(w.edtNomeBanco->isEnabled(), c.fields) << c.name;
    // The design's hint, then the state line.
    EXPECT_EQ(w.TrayIcon1->toolTip().section('\n', 0, 0).toStdString(), c.hint) << c.name;
    const QString state =
        c.active ? "Servindo na porta " + QString::number(w.RESTServicePooler.BoundPort())
                 : "Parado";
    EXPECT_EQ(w.TrayIcon1->toolTip().section('\n', 1), state) << c.name;
    EXPECT_EQ(w.lblEstado->text(), state) << c.name;
    EXPECT_EQ(w.Iniciar1->isEnabled(), c.start) << c.name;
    EXPECT_EQ(w.Parar1->isEnabled(), c.stop) << c.name;
    EXPECT_EQ(w.RESTServicePooler.Active(), c.active) << c.name;
    window.reset();
  }
}

// The log list below the fields shows the start's warnings, then the service's start and
// stop, as the program's log does; never the built-in login or a password.
TEST_F(Window, TheLogListShowsTheStartWarnings) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::vector<std::string> lines;  // the words each line begins with, after its time
  } cases[] = {
      {{},
       {"warning: the HTTP login is the app's built-in one",
        "warning: the service connects to the database as root",
        "warning: the database pooler is on", "serving HTTP on port ", "stopped"}},
      {{{"VELMORA_HTTP_USER", "loja"},
        {"VELMORA_HTTP_PASSWORD", "senha-http"},
        {"VELMORA_POOLER", "off"}},
       {"warning: the service connects to the database as root", "serving HTTP on port ",
        "stopped"}},
  };
  for (const Case& c : cases) {
    for (const auto& [name, value] : c.vars) env.vars[name] = value;
    env.WriteTestIni();
    TfrmServidorVelmora& w = Create();
    EXPECT_EQ(w.LogLineCount(), 0);
    Click(w.ButtonStart);
    Click(w.ButtonStop);
    ASSERT_EQ(w.LogLineCount(), static_cast<int>(c.lines.size()));
    for (int i = 0; i < w.LogLineCount(); ++i) {
      const std::string line = w.LogLine(i).toStdString();
      // "hh:mm:ss  " first.
      EXPECT_EQ(line.substr(10, c.lines[i].size()), c.lines[i]) << line;
      for (const std::string& hidden :
           {std::string("rolbe"), std::string("senha"), TestSettings::Password()}) {
        EXPECT_EQ(line.find(hidden), std::string::npos) << line;
      }
    }
    // Inside the window, below every other control.
    EXPECT_TRUE(w.rect().contains(w.lstLog->geometry()));
    for (QWidget* other : std::initializer_list<QWidget*>{w.Label2, w.Label7, w.Label8, w.edtBanco,
                                                          w.edtNomeBanco, w.ButtonStart}) {
      EXPECT_FALSE(other->geometry().intersects(w.lstLog->geometry()));
    }
    window.reset();
  }
}

TEST_F(Window, StopShowsDisconnected) {
  env.WriteTestIni();
  TfrmServidorVelmora& w = Create();
  Click(w.ButtonStart);
  ASSERT_TRUE(WaitUntil([&] { return w.lblConectado->text() == "Conectado"; }));
  Click(w.ButtonStop);
  EXPECT_TRUE(WaitUntil([&] { return w.lblConectado->text() == "Desconectado"; }));
}

TEST_F(Window, AFallbackOnlyDatabaseConnectsAtCreationButStartFails) {
  env.vars["VELMORA_DB_PASSWORD"] = "refused";
  env.vars["VELMORA_DB_PASSWORD_FALLBACK"] = TestSettings::Password();
  env.WriteTestIni();
  TfrmServidorVelmora& w = Create();
  EXPECT_TRUE(dm->DBConn.Connected());
  EXPECT_TRUE(w.ButtonStart->isEnabled());
  EXPECT_TRUE(messages.empty());
  Click(w.ButtonStart);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("error: Access denied", 0), 0u) << messages[0];
  EXPECT_FALSE(w.RESTServicePooler.Active());
  EXPECT_TRUE(w.ButtonStart->isEnabled());
}

TEST_F(Window, TheTimerStartsTheServiceAndRetires) {
  env.WriteTestIni();
  TfrmServidorVelmora& w = Create(10);
  // Timer1Timer runs to its end before the condition is tested again, so a stopped timer means
  // that the start and the retiring are both over.
  ASSERT_TRUE(WaitUntil([&] { return !w.Timer1->isActive(); }));
  EXPECT_TRUE(w.RESTServicePooler.Active());
  EXPECT_TRUE(w.isMinimized());
  // Restoring is tried only after this check, as the animation starts when the window retires.
  EXPECT_TRUE(w.TrayAnimated());
  // Without a notification area (offscreen) the window stays reachable, minimised.
  EXPECT_EQ(w.isVisible(), !w.HidesToTray());
  EXPECT_TRUE(messages.empty());
  w.Restaurar1->trigger();
  EXPECT_FALSE(w.isMinimized());
  EXPECT_TRUE(w.isVisible());
}

TEST_F(Window, MinimisingRetiresAndTheMenuRestores) {
  env.WriteTestIni();
  TfrmServidorVelmora& w = Create();
  // This minimising does not come from RetireToTray, so it has to find its way there through
  // changeEvent, as the operator's own would.
  w.showMinimized();
  QCoreApplication::processEvents();
  EXPECT_TRUE(w.TrayAnimated());
  EXPECT_EQ(w.isVisible(), !w.HidesToTray());
  w.TrayIcon1DblClick();
  EXPECT_FALSE(w.isMinimized());
  EXPECT_TRUE(w.isVisible());
}

TEST_F(Window, AnUnreachableDatabaseAndTheTimerRetrying) {
  Unreachable();
  env.WriteTestIni();
  // The creation's readings fail silently; the short interval is set only after it, so that
  // a slow creation cannot let the timer fire first.
  TfrmServidorVelmora& w = Create();
  EXPECT_TRUE(messages.empty());
  w.Timer1->setInterval(10);
  ASSERT_TRUE(WaitUntil([&] { return messages.size() >= 2; }));
  for (const std::string& m : messages) EXPECT_EQ(m.rfind("error: ", 0), 0u) << m;
  EXPECT_TRUE(w.Timer1->isActive());
  EXPECT_FALSE(w.isMinimized());
  Click(w.ButtonStop);  // Stop leaves the timer running
  EXPECT_TRUE(w.Timer1->isActive());
  size_t seen = messages.size();
  EXPECT_TRUE(WaitUntil([&] { return messages.size() > seen; }));
}

// While a handler's box is open its event loop turns: neither the timer nor a click may run
// a handler inside it (the timer stacked a second box, or stopped the service just started).
TEST_F(Window, NoHandlerRunsWhileABoxIsOpen) {
  testing::TcpPort taken(true);
  env.vars["VELMORA_PORT"] = taken.Port();  // the click's start fails with a box
  env.WriteTestIni();
  TfrmServidorVelmora& w = Create();
  int depth = 0;
  bool timerWhileShown = true;
  whileShown = [&] {
    if (depth++ == 0) {
      timerWhileShown = w.Timer1->isActive();
      w.Timer1->setInterval(10);
      QTest::qWait(150);  // many times the timer's interval
    }
    --depth;
  };
  Click(w.ButtonStart);
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_FALSE(timerWhileShown);
  EXPECT_TRUE(w.Timer1->isActive());  // it runs again once the box is closed
}

// The same with the application's own modal boxes: the creation's error box (the override
// file's host cannot be reached) stays the only one while the timer is due many times.
TEST_F(Window, OneRealBoxAtATime) {
  env.WriteTestIni("FILEHOST");
  WriteFile(env.folder.File("sys.txt"), "no-such-host.invalid\n");
  auto boxes = [] {
    std::vector<QMessageBox*> open;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) open.push_back(box);
    }
    return open;
  };
  size_t most = 0;
  int ticksOpen = 0;
  bool seen = false;
  QTimer closer;
  closer.setInterval(50);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    std::vector<QMessageBox*> open = boxes();
    most = std::max(most, open.size());
    // Each box stays open for many times the timer's interval.
    if (open.empty() || ++ticksOpen < 4) return;
    seen = true;
    if (window) window->Timer1->setInterval(3600 * 1000);
    for (QMessageBox* box : open) box->reject();
  });
  closer.start();
  Create(10, true);
  ASSERT_TRUE(WaitUntil([&] { return seen && boxes().empty(); }));
  EXPECT_EQ(most, 1u);
}

TEST_F(Window, TheLabelFollowsARequestThreadsDataModulePosted) {
  env.WriteTestIni();
  TfrmServidorVelmora& w = Create();
  w.ButtonStopClick();  // closes the window's own connection
  ASSERT_TRUE(WaitUntil([&] { return !w.Busy(); }));
  ASSERT_TRUE(WaitUntil([&] { return w.lblConectado->text() == "Desconectado"; }));
  std::thread request([] {
    orders::TDM requestModule;  // with the settings the window gave request-time modules
    requestModule.DBConn.Open();
  });
  request.join();
  // Both reports are posted, not yet carried out.
  EXPECT_EQ(w.lblConectado->text(), "Desconectado");
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(w.lblConectado->text(), "Desconectado");  // connect, then disconnect
  std::unique_ptr<orders::TDM> kept;
  std::thread opener([&] {
    kept = std::make_unique<orders::TDM>();
    kept->DBConn.Open();
  });
  opener.join();
  EXPECT_EQ(w.lblConectado->text(), "Desconectado");  // posted
  EXPECT_TRUE(WaitUntil([&] { return w.lblConectado->text() == "Conectado"; }));
  kept.reset();
  EXPECT_TRUE(WaitUntil([&] { return w.lblConectado->text() == "Desconectado"; }));
}

// A socket listening on a free loopback port; `port` receives the port.
int LoopbackListener(int backlog, int& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, backlog);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A one-shot HTTP server on a thread: replies `reply` to the first request (or, when
// `answer` is false, holds the connection without a word until the test ends).
class PageServer {
 public:
  PageServer(std::string reply, bool answer = true) {
    listen_ = LoopbackListener(1, port_);
    thread_ = std::thread([this, reply = std::move(reply), answer] {
      int c = accept(listen_, nullptr, nullptr);
      if (c < 0) return;
      char buf[2048];
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      if (answer) {
        ssize_t written = write(c, reply.data(), reply.size());
        (void)written;
      } else {
        read(c, buf, sizeof buf);  // until the client gives up
      }
      close(c);
    });
  }
  ~PageServer() {
    shutdown(listen_, SHUT_RDWR);
    close(listen_);
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ip?x=1"; }

 private:
  int listen_;
  int port_;
  std::thread thread_;
};

// A TCP listener that accepts and never says a word: a database whose greeting never comes.
class BlackHole {
 public:
  BlackHole() {
    listen_ = LoopbackListener(8, port_);
    thread_ = std::thread([this] {
      for (int c; (c = accept(listen_, nullptr, nullptr)) >= 0;) {
        held_.push_back(c);
        ++accepted_;
      }
    });
  }
  ~BlackHole() {
    shutdown(listen_, SHUT_RDWR);
    thread_.join();
    close(listen_);
    for (int c : held_) close(c);
  }
  std::string Port() const { return std::to_string(port_); }
  int Accepted() const { return accepted_; }

 private:
  int listen_;
  int port_;
  std::atomic<int> accepted_{0};
  std::vector<int> held_;
  std::thread thread_;
};

// Starting and stopping run off the window's thread: while a start waits for the address page
// and while a stop waits for a request held by a database that does not answer, the window's
// event loop keeps turning and both buttons stay disabled.
TEST_F(Window, StartAndStopLeaveTheWindowResponsive) {
  BlackHole hole;
  PageServer page("", false);
  env.vars["VELMORA_EXTERNAL_IP_URL"] = page.Url();
  env.vars["VELMORA_EXTERNAL_IP_TIMEOUT_MS"] = "1000";
  env.WriteTestIni();
  TfrmServidorVelmora& w = Create();
  int ticks = 0;
  bool buttonsOff = true;
  QTimer ticker;
  ticker.setInterval(5);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (!w.Busy()) return;
    ++ticks;
    buttonsOff = buttonsOff && !w.ButtonStart->isEnabled() && !w.ButtonStop->isEnabled();
  });
  ticker.start();

  Click(w.ButtonStart);
  EXPECT_GE(ticks, 5) << "the window stood still while the start ran";
  ASSERT_TRUE(w.RESTServicePooler.Active());
  EXPECT_EQ(w.lblIpExterno->text(), "ERRO");

  // A stop that waits for a health check held by a database that never answers.
  orders::DatabaseSettings().port = hole.Port();
  const int before = hole.Accepted();
  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(w.RESTServicePooler.BoundPort());
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string request =
      std::string("GET ") + pipeline::kDefaultHealthPath + " HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  ASSERT_TRUE(WaitUntil([&] { return hole.Accepted() > before; }));  // the check waits
  ticks = 0;
  Click(w.ButtonStop);
  EXPECT_GE(ticks, 5) << "the window stood still while the stop ran";
  EXPECT_TRUE(buttonsOff);
  EXPECT_FALSE(w.RESTServicePooler.Active());
  close(client);
}

TEST_F(Window, Addresses) {
  EXPECT_EQ(FirstIPv4Of("localhost"), "127.0.0.1");
  EXPECT_EQ(FirstIPv4Of("no-such-host.invalid"), "0.0.0.0");
  EXPECT_EQ(FirstIPv4Of(""), "0.0.0.0");
  EXPECT_EQ(KeepAddressCharacters("<b>Current IP: 203.0.113.7</b> (v2)\n"), "203.0.113.72");
  // The address sellers reach: never loopback while an interface has another.
  struct Choice {
    const char* resolved;
    std::vector<std::string> interfaces;
    const char* shown;
  } choices[] = {{"127.0.1.1", {"192.168.0.10", "10.0.0.2"}, "192.168.0.10"},
                 {"127.0.0.1", {}, "127.0.0.1"},
                 {"0.0.0.0", {"10.0.0.2"}, "10.0.0.2"},
                 {"192.168.0.20", {"192.168.0.10"}, "192.168.0.20"}};
  for (const Choice& c : choices) EXPECT_EQ(SellersAddress(c.resolved, c.interfaces), c.shown);
  for (const std::string& a : InterfaceIPv4s()) EXPECT_NE(a.rfind("127.", 0), 0u) << a;

  env.WriteTestIni();
  TfrmServidorVelmora& w = Create();
  EXPECT_EQ(w.lblIpExterno->text(), "ERRO");  // nothing listens at the configured page
  EXPECT_EQ(w.lblIpInterno->text().toStdString(),
            SellersAddress(FirstIPv4Of(LocalHostName()), InterfaceIPv4s()));
  struct Case {
    const char* reply;
    bool answer;
    const char* expected;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>Address: 198.51.100.4 "
       "on 2024-05-01</html>",
       true, "198.51.100.420240501"},
      {"HTTP/1.0 200 OK\r\n\r\n 192.0.2.1 \r\n", true, "192.0.2.1"},
      {"HTTP/1.1 500 Internal Server Error\r\n\r\n10.0.0.1", true, "ERRO"},
      {"garbage", true, "ERRO"},
      {"", false, "ERRO"},  // no answer within the time-out
  };
  env.vars["VELMORA_EXTERNAL_IP_TIMEOUT_MS"] = "300";
  for (const Case& c : cases) {
    PageServer page(c.reply, c.answer);
    env.vars["VELMORA_EXTERNAL_IP_URL"] = page.Url();
    Settings s = env.Make();
    *settings = s;
    EXPECT_EQ(w.LocalizarIPExterno().toStdString(), c.expected) << c.reply;
  }
}

// One GET to the service; its status code, or 0 without a reply.
int Get(uint16_t port, const std::string& path) {
  int c = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  int status = 0;
  if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    if (write(c, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char head[13] = {};
      if (read(c, head, 12) == 12) status = std::atoi(head + 9);
    }
  }
  close(c);
  return status;
}

// The log pane holds what the log says, the access log's lines included, read-only, and the
// last kLogLines of them.
TEST_F(Window, TheLogPaneHoldsTheLastLinesOfTheLog) {
  env.vars["VELMORA_ACCESS_LOG"] = "on";
  env.WriteTestIni();
  TfrmServidorVelmora& w = Create();
  EXPECT_TRUE(w.lstLog->isReadOnly());
  Click(w.ButtonStart);
  ASSERT_EQ(Get(w.RESTServicePooler.BoundPort(), "/~health"), 200);
  auto holds = [&](const std::string& text) {
    for (int i = 0; i < w.LogLineCount(); ++i) {
      if (w.LogLine(i).toStdString().find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(WaitUntil([&] { return holds("/~health"); }));
  for (int i = 0; i <= TfrmServidorVelmora::kLogLines; ++i) Log("line " + std::to_string(i));
  const std::string last = "line " + std::to_string(TfrmServidorVelmora::kLogLines);
  ASSERT_TRUE(WaitUntil([&] { return holds(last); }));
  EXPECT_EQ(w.LogLineCount(), TfrmServidorVelmora::kLogLines);
  EXPECT_TRUE(w.LogLine(0).endsWith(" line 1")) << w.LogLine(0).toStdString();
}

// The state line and the requests answered since the start, failures (500 and above) apart.
TEST_F(Window, TheStateAndTheRequestsServed) {
  env.WriteTestIni();
  TfrmServidorVelmora& w = Create();
  EXPECT_EQ(w.lblEstado->text(), "Parado");
  EXPECT_EQ(w.lblRequisicoes->text(), QString::fromUtf8("Requisições: 0 (0 com falha)"));
  Click(w.ButtonStart);
  const uint16_t port = w.RESTServicePooler.BoundPort();
  EXPECT_EQ(w.lblEstado->text(), "Servindo na porta " + QString::number(port));
  ASSERT_EQ(Get(port, "/~health"), 200);
  testing::TcpPort closed(false);
  orders::DatabaseSettings().port = closed.Port();  // the health check's database is gone
  ASSERT_EQ(Get(port, "/~health"), 503);
  EXPECT_TRUE(WaitUntil([&] {
    return w.lblRequisicoes->text() == QString::fromUtf8("Requisições: 2 (1 com falha)");
  })) << w.lblRequisicoes->text().toStdString();
}

// Ending the program while the service runs asks first; a no keeps it serving.
TEST_F(Window, EndingWhileServingAsksFirst) {
  env.WriteTestIni();
  struct Case {
    bool running;
    bool answer;
    bool asked;
    bool activeAfter;
  } cases[] = {{true, false, true, true}, {true, true, true, false}, {false, true, false, false}};
  for (const Case& c : cases) {
    std::vector<QString> asked;
    TfrmServidorVelmora::Options options;
    options.timerInterval = 3600 * 1000;
    options.confirm = [&](const QString& text) {
      asked.push_back(text);
      return c.answer;
    };
    settings = std::make_unique<Settings>(env.Make());
    dm = std::make_unique<orders::TDM>();
    window = std::make_unique<TfrmServidorVelmora>(*dm, *settings, options);
    TfrmServidorVelmora& w = *window;
    if (c.running) Click(w.ButtonStart);
    const QString port = QString::number(w.RESTServicePooler.BoundPort());
    w.EncerrarPrograma1->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !w.Busy(); }));
    ASSERT_EQ(asked.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_TRUE(asked[0].contains(port)) << asked[0].toStdString();
    }
    EXPECT_EQ(w.RESTServicePooler.Active(), c.activeAfter);
    window.reset();
  }
}

// Every caption whole inside the window, and no two controls over each other.
TEST_F(Window, NoClippedOrOverlappingText) {
  env.WriteTestIni();
  TfrmServidorVelmora& w = Create();
  Click(w.ButtonStart);  // the state line and the address at their longest
  std::vector<QWidget*> controls = {
      w.ButtonStart, w.ButtonStop,     w.Label1, w.lblConectado,
      w.Label4,      w.edtPorta,       w.Label5, w.lblIpInterno,
      w.Label3,      w.edtBanco,       w.Label9, w.edtNomeBanco,
      w.Label2,      w.Label7,         w.Label8, w.chkMinimizarAoIniciar,
      w.lblEstado,   w.lblRequisicoes, w.lstLog};
  for (QWidget* c : controls) {
    const std::string name = c->metaObject()->className() + (" " + c->objectName().toStdString());
    EXPECT_TRUE(w.rect().contains(c->geometry())) << name;
    if (qobject_cast<QLabel*>(c) || qobject_cast<QCheckBox*>(c)) {
      const QString text = qobject_cast<QLabel*>(c) ? qobject_cast<QLabel*>(c)->text()
                                                    : qobject_cast<QCheckBox*>(c)->text();
      EXPECT_GE(c->width(), c->sizeHint().width()) << text.toStdString();
      EXPECT_GE(c->height(), c->fontMetrics().height()) << text.toStdString();
    }
  }
  for (size_t i = 0; i < controls.size(); ++i) {
    for (size_t j = i + 1; j < controls.size(); ++j) {
      // Label2's first row touches the host field's frame, as the design places them.
      if (controls[i] == w.edtBanco && controls[j] == w.Label2) continue;
      EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
          << i << " and " << j;
    }
  }
}

// The program with its window, as an operator's session or a service manager runs it.
class Program {
 public:
  explicit Program(const std::map<std::string, std::string>& vars) {
    QProcessEnvironment environment;
    for (const auto& [name, value] : vars) {
      environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    process_.setProcessEnvironment(environment);
    process_.start(VELMORA_PROGRAM, {});
    EXPECT_TRUE(process_.waitForStarted());
  }
  ~Program() {
    if (process_.state() != QProcess::NotRunning) process_.kill();
    process_.waitForFinished();
  }
  // Standard error until it holds `text` (false when the program ends first).
  bool WaitForLog(const std::string& text) {
    return WaitUntil([&] {
             process_.waitForReadyRead(50);
             log_ += process_.readAllStandardError().toStdString();
             return log_.find(text) != std::string::npos ||
                    process_.state() == QProcess::NotRunning;
           }) &&
           log_.find(text) != std::string::npos;
  }
  // The exit code, or -1 for a program that a signal killed.
  int Wait() {
    EXPECT_TRUE(process_.waitForFinished(60000));
    log_ += process_.readAllStandardError().toStdString();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  void Signal(int number) { ::kill(static_cast<pid_t>(process_.processId()), number); }
  const std::string& Log() const { return log_; }

 private:
  QProcess process_;
  std::string log_;
};

// A display that nothing serves: exit code 4 and one line saying why, not Qt's abort.
TEST(ProgramWindow, AnUnreachableDisplayEndsWithCode4) {
  std::ifstream sockets("/proc/net/unix");
  const std::string listed((std::istreambuf_iterator<char>(sockets)), {});
  int n = 99;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
         listed.find("/tmp/.X11-unix/X" + std::to_string(n) + "\n") != std::string::npos) {
    ++n;
  }
  const std::string display = ":" + std::to_string(n);
  struct Case {
    std::map<std::string, std::string> vars;
    const char* says;
  } cases[] = {
      {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display}}, "cannot be reached"},
      {{{"DISPLAY", display + ".0"}}, "cannot be reached"},
      {{{"QT_QPA_PLATFORM", "xcb"}}, "DISPLAY is not set"},
  };
  for (const Case& c : cases) {
    Program program(c.vars);
    EXPECT_EQ(program.Wait(), 4) << c.says << "\n" << program.Log();
    EXPECT_EQ(std::count(program.Log().begin(), program.Log().end(), '\n'), 1) << program.Log();
    EXPECT_NE(program.Log().find(c.says), std::string::npos) << program.Log();
  }
}

// SIGTERM and SIGINT stop the window's service as the menu does, and the program ends with 0.
TEST_F(Window, SignalsStopTheServiceAndEndTheProgram) {
  for (int number : {SIGTERM, SIGINT}) {
    const char* name = number == SIGTERM ? "SIGTERM" : "SIGINT";
    // Every field from the environment: the program's configuration file stays untouched.
    Program program({{"QT_QPA_PLATFORM", "offscreen"},
                     {"VELMORA_DB_HOST", "127.0.0.1"},
                     {"VELMORA_DB_PORT", std::getenv("VELMORA_TEST_DB_PORT")},
                     {"VELMORA_DB_PASSWORD", TestSettings::Password()},
                     {"VELMORA_DB_NAME", "beleza"},
                     {"VELMORA_PORT", "0"},
                     {"VELMORA_OVERRIDE_FILE", env.folder.File("none")},
                     {"VELMORA_EXTERNAL_IP_URL", "http://127.0.0.1:1/"}});
    ASSERT_TRUE(program.WaitForLog("serving HTTP on port ")) << program.Log();
    program.Signal(number);
    EXPECT_EQ(program.Wait(), 0) << name << "\n" << program.Log();
    const size_t stopping = program.Log().find(std::string("stopping on ") + name);
    EXPECT_NE(stopping, std::string::npos) << program.Log();
    EXPECT_NE(program.Log().find("stopped", stopping), std::string::npos) << program.Log();
  }
}

}  // namespace
}  // namespace velmora::app

int main(int argc, char** argv) {
  // The window needs no display here, also when the tests are listed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt chooses its platform in this constructor, so the variable has to be set before it; a value
  // already in the environment is kept.
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
