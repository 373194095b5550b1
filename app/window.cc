#include "app/window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QTcpSocket>
#include <QTextBlock>
#include <QThread>
#include <QTime>
#include <QUrl>
#include <algorithm>
#include <exception>

#include "app/address_discovery.h"
#include "app/log.h"
#include "app/program.h"
#include "app/service_setup.h"
#include "platform/error.h"
#include "platform/text/number_format.h"

namespace velmora::app {
namespace {

const QString kRunning = QStringLiteral("Servidor Velmora - INICIADO");
const QString kStopped = QStringLiteral("Servidor Velmora - PARADO");

// Typed and pasted text is put in upper case; texts the program sets stay as they are.
class UpperCaseEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // The shortcut is caught here because the base class would insert the clipboard text
    // unchanged.
    if (event->matches(QKeySequence::Paste)) {
      insert(QGuiApplication::clipboard()->text().toUpper());
      return;
    }
    QString typed = event->text();
    // Only printable text that would change is replaced: typing "a" sends on the same key and
    // modifiers with the text "A". Backspace carries a control character and the arrows carry no
    // text, so both reach the base class as they came.
    if (!typed.isEmpty() && typed.at(0).isPrint() && typed != typed.toUpper()) {
      QKeyEvent upper(event->type(), event->key(), event->modifiers(), typed.toUpper(),
                      event->isAutoRepeat(), static_cast<ushort>(event->count()));
      QLineEdit::keyPressEvent(&upper);
      return;
    }
    QLineEdit::keyPressEvent(event);
  }
};

QIcon TrayPicture(QColor colour) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(colour);
  p.setPen(Qt::NoPen);
  // A margin of one pixel on each side (1 + 30 + 1 = 32) keeps the smoothed edge inside the
  // picture.
  p.drawEllipse(1, 1, 30, 30);
  p.setPen(Qt::white);
  QFont f("Tahoma");
  f.setStyleHint(QFont::SansSerif);
  f.setBold(true);
  f.setPixelSize(20);
  p.setFont(f);
  p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, "V");
  return QIcon(pixmap);
}

QString Text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TfrmServidorVelmora::TfrmServidorVelmora(orders::TDM& dm, const Settings& settings, Options options)
    : dm_(dm),
      settings_(settings),
      options_(std::move(options)),
      config_(settings, RESTServicePooler, dm.DBConn) {
  if (!options_.showMessage) {
    options_.showMessage = [this](const QString& text, bool error) {
      if (error) {
        QMessageBox::critical(this, QApplication::applicationName(), text);
      } else {
        QMessageBox::information(this, QApplication::applicationName(), text);
      }
    };
  }
  if (!options_.confirm) {
    options_.confirm = [this](const QString& text) {
      return QMessageBox::question(this, QApplication::applicationName(), text) == QMessageBox::Yes;
    };
  }
  BuildControls();
  // Every line of the program's log, from any thread (the access log's from request
  // threads), reaches the pane on this thread, in the order logged.
  SetLogSink([this](std::string_view line) {
    QMetaObject::invokeMethod(
        this, [this, text = std::string(line)] { ShowLogLine(text); }, Qt::QueuedConnection);
  });
  ConfigureService(RESTServicePooler, settings_);
  // Request threads report their connections too: the caption changes on this thread.
  orders::TDM::OnConnectionState() = [this](bool connected) {
    QMetaObject::invokeMethod(
        this,
        [this, connected] { lblConectado->setText(connected ? "Conectado" : "Desconectado"); },
        Qt::QueuedConnection);
  };
  MarkEnvironmentFields();
  Timer1->start();
  Guarded([this] { FormCreate(); });
}

TfrmServidorVelmora::~TfrmServidorVelmora() {
  SetLogSink(nullptr);
  if (worker_.joinable()) worker_.join();
  // No request may report a connection once the window is gone.
  RESTServicePooler.SetActive(false);
  orders::TDM::OnConnectionState() = nullptr;
}

void TfrmServidorVelmora::BuildControls() {
  setWindowTitle("Servidor Velmora");
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(771, 294);
  QFont font("Tahoma");
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  setFont(font);

  auto button = [this](const char* caption, int x, int y, int w, int h) {
    auto* b = new QPushButton(caption, this);
    b->setGeometry(x, y, w, h);
    return b;
  };
  auto label = [this](const char* caption, int x, int y, bool bold, bool navy) {
    auto* l = new QLabel(QString::fromUtf8(caption), this);
    l->move(x, y);
    if (bold) {
      QFont f = l->font();
      f.setBold(true);
      l->setFont(f);
    }
    if (navy) {
      QPalette p = l->palette();
      p.setColor(QPalette::WindowText, QColor(0, 0, 128));
      l->setPalette(p);
    }
    l->adjustSize();
    return l;
  };
  auto edit = [this](int x, int y, int w, int h, bool upper) {
    QLineEdit* e = upper ? new UpperCaseEdit(this) : new QLineEdit(this);
    e->setGeometry(x, y, w, h);
    return e;
  };
  ButtonStart = button("Iniciar", 7, 1, 121, 33);
  ButtonStop = button("Parar", 134, 1, 121, 34);
  ButtonStop->setEnabled(false);
  Label1 = label("Status", 280, 4, true, false);
  lblConectado = label("Desconectado", 280, 18, false, true);
  Label4 = label("Porta", 384, 3, true, false);
  edtPorta = edit(384, 18, 41, 21, false);
  Label5 = label("IP Interno:", 478, 4, true, false);
  lblIpInterno = label("0.0.0.0", 546, 4, false, true);
  Label6 = label("IP Externo:", 478, 18, true, false);
  Label6->hide();
  lblIpExterno = label("0.0.0.0", 546, 18, false, true);
  lblIpExterno->hide();
  Label3 = label("Banco de Dados", 7, 40, true, false);
  edtBanco = edit(7, 55, 248, 21, true);
  Label9 = label("Banco de Dados", 261, 40, true, false);
  // Database names are case-sensitive on the server: the name keeps its typed case.
  edtNomeBanco = edit(261, 55, 248, 21, false);
  Label2 = label("", 7, 75, false, false);
  // Below Label2 rather than across its lower half.
  Label7 = label("Versão do APP: 90.0", 8, Label2->y() + Label2->height() + 2, true, false);
  Label7->setToolTip(QString::fromUtf8("A versão do aplicativo de vendas que este servidor atende. "
                                       "Programa: ") +
                     Text(VersionText()).trimmed());
  Label8 = label("Servidor Velmora", 574, 64, true, false);
  QFont big = Label8->font();
  big.setPixelSize(33);
  Label8->setFont(big);
  Label8->setGeometry(574, 64, 190, 40);
  // At 33 pixels the caption is wider than its 190: it grows to the left, below the
  // database-name field once it would reach under it.
  if (QSize text = Label8->sizeHint(); text.width() > Label8->width()) {
    const int x = width() - 7 - text.width();
    const int y = x < edtNomeBanco->geometry().right() + 4 ? edtNomeBanco->geometry().bottom() + 2
                                                           : Label8->y();
    Label8->setGeometry(x, y, text.width(), std::max(text.height(), 40));
  }
  // Nothing reads it: the window retires when the timer fires, ticked or not.
  chkMinimizarAoIniciar = new QCheckBox("Minimizar ao Iniciar", this);
  chkMinimizarAoIniciar->setGeometry(658, 2, 109, 17);
  if (int w = chkMinimizarAoIniciar->sizeHint().width(); w > 109) {
    chkMinimizarAoIniciar->setGeometry(width() - 4 - w, 2, w, 17);  // its whole caption
  }
  chkMinimizarAoIniciar->setChecked(true);
  // The service at a glance: its state and the requests answered since it started.
  lblEstado = label("Parado", 261, 82, true, true);
  lblRequisicoes = label("", 261, 96, false, false);
  // Below the fields and captions, across the window: warnings are long lines.
  lstLog = new QPlainTextEdit(this);
  const int logTop = std::max({Label7->geometry().bottom(), Label8->geometry().bottom(),
                               lblRequisicoes->y() + lblRequisicoes->sizeHint().height()}) +
                     4;
  lstLog->setGeometry(7, logTop, 757, height() - 7 - logTop);
  lstLog->setReadOnly(true);
  lstLog->setUndoRedoEnabled(false);
  // The oldest lines go in constant time: a busy access log never slows the window down.
  lstLog->setMaximumBlockCount(kLogLines);

  icons_[0] = TrayPicture(QColor(0, 0, 128));
  icons_[1] = TrayPicture(QColor(0, 128, 0));
  PopupMenu1 = new QMenu(this);
  Iniciar1 = PopupMenu1->addAction("Iniciar");
  Parar1 = PopupMenu1->addAction("Parar");
  PopupMenu1->addSeparator();
  Restaurar1 = PopupMenu1->addAction("Restaurar");
  EncerrarPrograma1 = PopupMenu1->addAction("Encerrar Programa");
  TrayIcon1 = new QSystemTrayIcon(icons_[0], this);
  SetHint(kStopped);
  TrayIcon1->setContextMenu(PopupMenu1);
  TrayIcon1->show();
  animation_ = new QTimer(this);
  animation_->setInterval(500);
  connect(animation_, &QTimer::timeout, this, [this] {
    iconShown_ = 1 - iconShown_;
    TrayIcon1->setIcon(icons_[iconShown_]);
  });
  Timer1 = new QTimer(this);
  Timer1->setInterval(options_.timerInterval);

  connect(ButtonStart, &QPushButton::clicked, this,
          [this] { Guarded([this] { ButtonStartClick(); }); });
  connect(ButtonStop, &QPushButton::clicked, this,
          [this] { Guarded([this] { ButtonStopClick(); }); });
  connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });
  // The menu's items do what the buttons do, enabled as they are.
  connect(Iniciar1, &QAction::triggered, ButtonStart, &QPushButton::click);
  connect(Parar1, &QAction::triggered, ButtonStop, &QPushButton::click);
  ButtonStart->installEventFilter(this);
  ButtonStop->installEventFilter(this);
  Iniciar1->setEnabled(ButtonStart->isEnabled());
  Parar1->setEnabled(ButtonStop->isEnabled());
  counts_ = new QTimer(this);
  counts_->setInterval(1000);
  connect(counts_, &QTimer::timeout, this, [this] { ShowCounts(); });
  counts_->start();
  ShowCounts();
  connect(Restaurar1, &QAction::triggered, this, [this] { Restaurar1Click(); });
  connect(EncerrarPrograma1, &QAction::triggered, this,
          [this] { Guarded([this] { EncerrarPrograma1Click(); }); });
  connect(TrayIcon1, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick) TrayIcon1DblClick();
          });

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

void TfrmServidorVelmora::Guarded(const std::function<void()>& handler) {
  // A box of a handler runs an event loop of its own: the timer or a click would run a
  // handler again inside it (a second box, or a stop of the service the first one started).
  // Nor does one run while a start or stop is under way off this thread.
  if (handling_ || busy_) return;
  RunHandler(handler);
}

void TfrmServidorVelmora::RunHandler(const std::function<void()>& handler) {
  handling_ = true;
  struct Done {
    bool& handling;
    ~Done() { handling = false; }
  } done{handling_};
  try {
    handler();
  } catch (const std::exception& e) {
    AddLog(std::string("error: ") + e.what());
    ShowMessage(Text(e.what()), true);
  }
}

void TfrmServidorVelmora::ShowMessage(const QString& text, bool error) {
  // The timer waits while the box is open and counts its interval anew once it closes.
  const bool timing = Timer1->isActive();
  Timer1->stop();
  options_.showMessage(text, error);
  if (timing) Timer1->start();
}

void TfrmServidorVelmora::AddLog(const std::string& line) { Log(line); }

void TfrmServidorVelmora::ShowLogLine(const std::string& line) {
  lstLog->appendPlainText(QTime::currentTime().toString("HH:mm:ss") + "  " + Text(line));
}

void TfrmServidorVelmora::FormCreate() {
  QFileInfo program(QCoreApplication::applicationFilePath());
  QDateTime modified = program.lastModified();
  QLocale locale;
  // The long time format without its time zone.
  QString timeFormat = locale.timeFormat(QLocale::LongFormat);
  timeFormat.remove(QRegularExpression("\\s*t+\\s*$"));
  Label2->setText("Atualizado em " + locale.toString(modified.date(), QLocale::ShortFormat) +
                  " - " + locale.toString(modified.time(), timeFormat));
  Label2->adjustSize();

  LerConfiguracoes();
  if (std::optional<std::string> host = settings_.OverrideHost()) {
    edtBanco->setText(Text(*host));
    GravarConfiguracoes();
  }
  dm_.DBConn.Close();
  ServeOrders(RESTServicePooler);
  LerConfiguracoes();
  lblIpInterno->setText(GetIP());
  lblIpInterno->adjustSize();
  lblIpExterno->setText(LocalizarIPExterno());
  lblIpExterno->adjustSize();
  SetHint(kRunning);
}

void TfrmServidorVelmora::Timer1Timer() {
  // Once the start has ended without an error: steps 2 to 4.
  StartService([this] {
    RetireToTray();
    Timer1->stop();
  });
}

void TfrmServidorVelmora::RetireToTray() {
  // Both branches change the window state, and changeEvent answers a minimised window by calling
  // back here; the flag breaks that circle.
  minimizing_ = true;
  if (HidesToTray()) {
    hide();
    // Marked as minimised as well, so that isMinimized() is true after either branch and
    // showNormal() undoes both.
    setWindowState(windowState() | Qt::WindowMinimized);
  } else {
    // Hidden, the window could not be brought back: it stays on the task bar.
    showMinimized();
  }
  minimizing_ = false;
  TrayIcon1->show();
  animation_->start();
  if (QSystemTrayIcon::supportsMessages()) TrayIcon1->showMessage(QString(), QString());
}

bool TfrmServidorVelmora::HidesToTray() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TfrmServidorVelmora::ButtonStartClick() { StartService(nullptr); }

// What a start found out on the worker thread, for the window to show.
struct TfrmServidorVelmora::StartOutcome {
  ConfigFields fields;
  bool read = false;      // the reading ran
  bool connected = true;  // its connection opened
  uint16_t port = 0;      // bound
  QString ipInterno, ipExterno;
  std::string openError;  // of step 6
  bool stopped = false;   // step 7 failed: the service is stopped again
};

void TfrmServidorVelmora::StartService(std::function<void()> then) {
  auto outcome = std::make_shared<StartOutcome>();
  outcome->fields = Fields();
  OffThread(
      [this, outcome] {
        config_.GravarConfiguracoes(outcome->fields);
        dm_.DBConn.Close();
        outcome->connected = config_.LerConfiguracoes(outcome->fields);
        outcome->read = true;
        for (const std::string& warning : StartWarnings(settings_)) AddLog(warning);
        try {
          RESTServicePooler.SetActive(true);
        } catch (const std::exception& e) {
          throw Error("Não é possível iniciar o serviço na porta " +
                      std::to_string(RESTServicePooler.ServicePort) + ": " + e.what());
        }
        outcome->port = RESTServicePooler.BoundPort();
        AddLog(std::string("serving ") + (RESTServicePooler.UseSSL ? "HTTPS" : "HTTP") +
               " on port " + std::to_string(outcome->port));
        outcome->ipInterno = GetIP();
        outcome->ipExterno = LocalizarIPExterno();
        try {
          dm_.DBConn.Open();
        } catch (const std::exception& e) {
          outcome->openError = e.what();
        }
        // The second attempt runs before the first one's box is shown, rather than after.
        try {
          dm_.DBConn.Open();
        } catch (const std::exception&) {
          StopWork();
          outcome->stopped = true;
        }
      },
      [this, outcome, then](std::exception_ptr error) {
        SetFields(outcome->fields);  // the port check's "8082" shows also after a failure
        if (outcome->read && !outcome->connected) {
          ButtonStop->setEnabled(true);
          ButtonStart->setEnabled(false);
        }
        if (error) std::rethrow_exception(error);
        ButtonStart->setEnabled(false);
        ButtonStop->setEnabled(true);
        SetFieldsEnabled(false);
        // 0 takes a free port: the field shows the one the sellers reach.
        edtPorta->setText(QString::number(outcome->port));
        lblIpInterno->setText(outcome->ipInterno);
        lblIpInterno->adjustSize();
        lblIpExterno->setText(outcome->ipExterno);
        lblIpExterno->adjustSize();
        if (!outcome->openError.empty()) {
          ShowMessage(QString::fromUtf8("Não é possível conectar ao banco de dados. Erro:") + "\r" +
                          Text(outcome->openError),
                      false);
        }
        if (outcome->stopped) {
          ShowStopped();
          Timer1->stop();
        } else {
          servingPort_ = outcome->port;
          SetHint(kRunning);
        }
        ShowCounts();
        if (then) then();
      });
}

void TfrmServidorVelmora::ButtonStopClick() {
  OffThread([this] { StopWork(); },
            [this](std::exception_ptr error) {
              ShowStopped();
              if (error) std::rethrow_exception(error);
            });
}

void TfrmServidorVelmora::StopWork() {
  const bool wasActive = RESTServicePooler.Active();
  RESTServicePooler.SetActive(false);
  if (wasActive) AddLog("stopped");
  dm_.DBConn.Close();
}

void TfrmServidorVelmora::ShowStopped() {
  servingPort_ = 0;
  ButtonStart->setEnabled(true);
  ButtonStop->setEnabled(false);
  SetFieldsEnabled(true);
  SetHint(kStopped);
}

void TfrmServidorVelmora::OffThread(std::function<void()> work,
                                    std::function<void(std::exception_ptr)> done) {
  if (worker_.joinable()) worker_.join();  // the last one has posted its end
  busy_ = true;
  const bool start = ButtonStart->isEnabled(), stop = ButtonStop->isEnabled();
  ButtonStart->setEnabled(false);
  ButtonStop->setEnabled(false);
  worker_ = std::thread([this, work = std::move(work), done = std::move(done), start, stop] {
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    // Dropped if the window is gone by then; its destructor joins this thread first.
    QMetaObject::invokeMethod(
        this,
        [this, done, error, start, stop] {
          worker_.join();
          busy_ = false;
          ButtonStart->setEnabled(start);
          ButtonStop->setEnabled(stop);
          RunHandler([&] { done(error); });
          if (quitPending_) {
            quitPending_ = false;
            Quit();
          }
        },
        Qt::QueuedConnection);
  });
}

void TfrmServidorVelmora::ApplicationEvents1Minimize() { RetireToTray(); }

void TfrmServidorVelmora::Restaurar1Click() {
  showNormal();
  raise();
  activateWindow();
}

void TfrmServidorVelmora::TrayIcon1DblClick() { Restaurar1Click(); }

void TfrmServidorVelmora::EncerrarPrograma1Click() {
  if (servingPort_ != 0 &&
      !options_.confirm(QString::fromUtf8("O serviço está em execução na porta ") +
                        QString::number(servingPort_) +
                        QString::fromUtf8(". Parar o serviço e encerrar o programa?"))) {
    return;
  }
  Quit();
}

bool TfrmServidorVelmora::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    if (watched == ButtonStart) Iniciar1->setEnabled(ButtonStart->isEnabled());
    if (watched == ButtonStop) Parar1->setEnabled(ButtonStop->isEnabled());
  }
  return QWidget::eventFilter(watched, event);
}

int TfrmServidorVelmora::LogLineCount() const {
  return lstLog->document()->isEmpty() ? 0 : lstLog->document()->blockCount();
}

QString TfrmServidorVelmora::LogLine(int i) const {
  return lstLog->document()->findBlockByNumber(i).text();
}

QString TfrmServidorVelmora::StateText() const {
  return servingPort_ ? "Servindo na porta " + QString::number(servingPort_) : "Parado";
}

void TfrmServidorVelmora::SetHint(const QString& hint) {
  hint_ = hint;
  TrayIcon1->setToolTip(hint_ + "\n" + StateText());
  lblEstado->setText(StateText());
  lblEstado->adjustSize();
}

void TfrmServidorVelmora::ShowCounts() {
  // Atomic counters: read also while a start or stop runs.
  lblRequisicoes->setText(QString::fromUtf8("Requisições: ") +
                          QString::number(RESTServicePooler.RequestsServed()) + " (" +
                          QString::number(RESTServicePooler.RequestsFailed()) + " com falha)");
  lblRequisicoes->adjustSize();
}

void TfrmServidorVelmora::Quit() {
  if (busy_) {
    quitPending_ = true;  // once the start or stop under way has ended
    return;
  }
  // exit, not quit: a quit asks the windows to close, and this one's close asks for Quit.
  if (!RESTServicePooler.Active()) {
    QCoreApplication::exit(0);
    return;
  }
  OffThread([this] { StopWork(); }, [](std::exception_ptr) { QCoreApplication::exit(0); });
}

void TfrmServidorVelmora::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Restoring raises the same event, hence the test for a minimised window; minimizing_ leaves out
  // the changes RetireToTray makes itself.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && !minimizing_) {
    ApplicationEvents1Minimize();
  }
}

void TfrmServidorVelmora::closeEvent(QCloseEvent* event) {
  // The program ends once the service has stopped, off this thread.
  event->ignore();
  Guarded([this] { EncerrarPrograma1Click(); });
}

void TfrmServidorVelmora::SetFieldsEnabled(bool enabled) {
  edtBanco->setEnabled(enabled);
  edtPorta->setEnabled(enabled);
  edtNomeBanco->setEnabled(enabled);
}

void TfrmServidorVelmora::MarkEnvironmentFields() {
  for (auto [field, setting] :
       {std::pair{edtBanco, Setting::kDbHost}, std::pair{edtPorta, Setting::kPort},
        std::pair{edtNomeBanco, Setting::kDbName}}) {
    const bool fromEnvironment = settings_.FromEnvironment(setting);
    field->setReadOnly(fromEnvironment);
    field->setToolTip(fromEnvironment ? QString::fromUtf8("Definido pela variável de ambiente ") +
                                            InfoOf(setting).env
                                      : QString());
  }
}

ConfigFields TfrmServidorVelmora::Fields() const {
  return {edtBanco->text().toStdString(), edtPorta->text().toStdString(),
          edtNomeBanco->text().toStdString()};
}

void TfrmServidorVelmora::SetFields(const ConfigFields& fields) {
  // setText does not pass through keyPressEvent, so a stored "beleza" stays in lower case.
  edtBanco->setText(Text(fields.edtBanco));
  edtPorta->setText(Text(fields.edtPorta));
  edtNomeBanco->setText(Text(fields.edtNomeBanco));
}

void TfrmServidorVelmora::LerConfiguracoes() {
  ConfigFields fields = Fields();
  bool connected = config_.LerConfiguracoes(fields);
  SetFields(fields);
  // A failed connection is not reported here; it shows only in the buttons, with Stop enabled and
  // Start not. A good connection leaves them as they are.
  if (!connected) {
    ButtonStop->setEnabled(true);
    ButtonStart->setEnabled(false);
  }
}

void TfrmServidorVelmora::GravarConfiguracoes() {
  ConfigFields fields = Fields();
  try {
    config_.GravarConfiguracoes(fields);
  } catch (...) {
    SetFields(fields);  // the port check's "8082" shows also when the connection fails
    throw;
  }
  SetFields(fields);
}

QString TfrmServidorVelmora::GetIP() const {
  // A host name that resolves to loopback tells the sellers nothing.
  return Text(SellersAddress(FirstIPv4Of(LocalHostName()), InterfaceIPv4s()));
}

// A small blocking HTTP client: it sends one GET, reads until the server closes and keeps the
// address characters of the body. Asking for HTTP/1.0 with "Connection: close" makes the closing
// mark the end of the reply, so no length has to be parsed.
QString TfrmServidorVelmora::LocalizarIPExterno() const {
  const QString erro = QStringLiteral("ERRO");
  QUrl url(Text(settings_.Value(Setting::kExternalIpUrl)));
  int32_t timeoutMs = 3000;
  // Unreadable text and negative numbers fall back to 3000. The sign matters because -1 means no
  // time-out to Qt, and the window would wait without limit.
  if (!text::TryStrToInt32(settings_.Value(Setting::kExternalIpTimeoutMs), timeoutMs) ||
      timeoutMs < 0) {
    timeoutMs = 3000;
  }
  // QTcpSocket speaks no TLS, so an https address is turned down here.
  if (!url.isValid() || url.scheme() != "http" || url.host().isEmpty()) return erro;
  // One deadline for the whole exchange: the window waits no longer than the time-out.
  QDeadlineTimer deadline(timeoutMs);
  QTcpSocket socket;
  socket.connectToHost(url.host(), static_cast<quint16>(url.port(80)));
  if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) return erro;
  QString path = url.path(QUrl::FullyEncoded);
  if (path.isEmpty()) path = "/";
  if (url.hasQuery()) path += "?" + url.query(QUrl::FullyEncoded);
  socket.write(("GET " + path + " HTTP/1.0\r\nHost: " + url.host() +
                "\r\nUser-Agent: ServidorVelmora\r\nConnection: close\r\n\r\n")
                   .toUtf8());
  QByteArray reply;
  while (socket.state() == QAbstractSocket::ConnectedState) {
    if (deadline.hasExpired()) return erro;
    // False means either that time ran out or that the server closed; only the socket's state
    // tells the two apart.
    if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
      if (socket.state() == QAbstractSocket::ConnectedState) return erro;  // timed out
      break;
    }
    reply += socket.readAll();
    if (reply.size() > 64 * 1024) return erro;
  }
  // Bytes that came together with the closing are still buffered in the socket, and a short reply
  // may arrive wholly this way.
  reply += socket.readAll();
  qsizetype bodyAt = reply.indexOf("\r\n\r\n");
  static const QRegularExpression ok("^HTTP/1\\.[01] 200 ");
  // Sixteen bytes are enough, as "HTTP/1.1 200 " has thirteen. A reply without a blank line has no
  // body to take.
  if (bodyAt < 0 || !ok.match(QString::fromLatin1(reply.left(16))).hasMatch()) return erro;
  return Text(KeepAddressCharacters(reply.mid(bodyAt + 4).toStdString()));
}

}  // namespace velmora::app
