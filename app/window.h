// TfrmServidorVelmora: the operator's window. It owns the HTTP service component, shows
// the service's and the database connection's state, the machine's addresses and the log
// lines of the service (its start warnings first), lets the operator start and stop the
// service and edit the database host, the port and the database name while it is stopped,
// and retires to the notification area.
// Everything here runs on the window's (the application's) thread; the data modules'
// connection events reach lblConectado posted to that thread.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <exception>
#include <functional>
#include <thread>

#include "app/configuration.h"
#include "app/settings.h"
#include "orders/dm.h"
#include "pipeline/rest_service_pooler.h"

namespace velmora::app {

class TfrmServidorVelmora : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    int timerInterval = 5000;  // Timer1's, in milliseconds
    // Shows a message to the operator: the standard error box (error) or a plain message
    // box. Default: modal message boxes; tests record the texts instead.
    std::function<void(const QString& text, bool error)> showMessage;
    // Asks the operator a yes-or-no question (default: a modal box); true for yes.
    std::function<bool(const QString& text)> confirm;
  };

  // Runs FormCreate. `dm` (the global data module) and `settings` must outlive the window.
  TfrmServidorVelmora(orders::TDM& dm, const Settings& settings, Options options);
  ~TfrmServidorVelmora() override;

  // The handlers. Those that the design lets fail raise velmora::Error; the window's own
  // signal connections show it in the standard error box. Starting and stopping run off
  // the window's thread: ButtonStartClick, ButtonStopClick and Timer1Timer return at once,
  // with both buttons disabled until the work is done (see Busy).
  void ButtonStartClick();
  void ButtonStopClick();
  void Timer1Timer();
  void ApplicationEvents1Minimize();
  void Restaurar1Click();
  void TrayIcon1DblClick();
  void EncerrarPrograma1Click();

  void LerConfiguracoes();
  void GravarConfiguracoes();
  QString GetIP() const;
  QString LocalizarIPExterno() const;

  // Whether a start or stop runs off the window's thread; handlers are dropped meanwhile.
  bool Busy() const { return busy_; }
  // Stops the service off the window's thread, then ends the event loop (the menu's
  // "Encerrar Programa", the close button and SIGTERM); after a start or stop under way.
  void Quit();

  // Whether hiding keeps the window reachable: only where there is a notification area.
  bool HidesToTray() const;

  // The controls, named as the operator's manual names them; owned by the window.
  QPushButton* ButtonStart;
  QPushButton* ButtonStop;
  QLabel* Label1;
  QLabel* lblConectado;
  QLabel* Label4;
  QLineEdit* edtPorta;
  QLabel* Label5;
  QLabel* lblIpInterno;
  QLabel* Label6;
  QLabel* lblIpExterno;
  QLabel* Label3;
  QLineEdit* edtBanco;
  QLabel* Label9;
  QLineEdit* edtNomeBanco;
  QLabel* Label2;
  QLabel* Label7;
  QLabel* Label8;
  QCheckBox* chkMinimizarAoIniciar;
  // "Servindo na porta N" or "Parado", and the requests answered since the start (polled
  // every second).
  QLabel* lblEstado;
  QLabel* lblRequisicoes;
  // The program's log lines since the window opened (the same as on standard error, the
  // access log's included), each with its time, newest last; read-only; the oldest go
  // beyond kLogLines.
  QPlainTextEdit* lstLog;
  int LogLineCount() const;
  QString LogLine(int i) const;  // REQUIRES: 0 <= i < LogLineCount()
  static constexpr int kLogLines = 5000;
  QSystemTrayIcon* TrayIcon1;
  QMenu* PopupMenu1;
  QAction* Iniciar1;  // enabled as ButtonStart is
  QAction* Parar1;    // enabled as ButtonStop is
  QAction* Restaurar1;
  QAction* EncerrarPrograma1;
  QTimer* Timer1;
  pipeline::TRESTServicePooler RESTServicePooler;

  // Whether the tray icon is animated (its picture alternates).
  bool TrayAnimated() const { return animation_->isActive(); }

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void BuildControls();
  // Hides (or minimises where there is no notification area) and shows the tray icon
  // animated with its balloon: steps 2 and 3 of the timer.
  void RetireToTray();
  void SetFieldsEnabled(bool enabled);
  // A field that an environment variable sets is read-only, its tool tip naming the variable.
  void MarkEnvironmentFields();
  ConfigFields Fields() const;
  void SetFields(const ConfigFields& fields);
  // Runs a handler from a signal; an error it raises goes to the standard error box. While
  // one runs (its boxes included) another is not started: the timer's or a click's is
  // dropped.
  void Guarded(const std::function<void()>& handler);
  void RunHandler(const std::function<void()>& handler);
  // Steps of the start on the worker thread, then on this one (`then` after a start
  // without error).
  struct StartOutcome;
  void StartService(std::function<void()> then);
  // The service stopped and the connection of the data module closed. REQUIRES: the
  // worker thread.
  void StopWork();
  // The stopped state's buttons, fields and hint.
  void ShowStopped();
  // Runs `work` on the worker thread, then `done` (with what `work` raised) on this one as a
  // handler. The data module's connection, the service and the request-time database
  // settings are touched only by `work` while it runs: this thread leaves them alone
  // while busy_.
  void OffThread(std::function<void()> work, std::function<void(std::exception_ptr)> done);
  void ShowLogLine(const std::string& line);
  QString StateText() const;
  // The tray's tool tip: the design's hint, then the state line (which lblEstado shows).
  void SetHint(const QString& hint);
  void ShowCounts();
  // A message box to the operator; Timer1 is stopped while it is open.
  void ShowMessage(const QString& text, bool error);
  // A line to the program's log and to lstLog. REQUIRES: the window's thread.
  void AddLog(const std::string& line);

  // Constant after construction.
  orders::TDM& dm_;
  const Settings& settings_;
  Options options_;
  WindowConfiguration config_;
  QTimer* animation_;
  QIcon icons_[2];
  int iconShown_ = 0;
  bool minimizing_ = false;
  bool handling_ = false;  // a handler runs (see Guarded)
  bool busy_ = false;      // a start or stop runs on worker_
  bool quitPending_ = false;
  uint16_t servingPort_ = 0;  // while the service runs
  QString hint_;
  QTimer* counts_;
  std::thread worker_;
};

}  // namespace velmora::app
