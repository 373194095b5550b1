/*
 * Builds the order service's data module: its event catalogue, its database connection and the
 * pooler driver that shares that connection. The catalogue is assembled once, with a declaration
 * pass followed by a pass that attaches handlers by event name, and is then assigned to each
 * instance as it is constructed. A handler is stored without an instance and receives the data
 * module when it is called. The constructor wires everything up but opens no connection itself;
 * the hooks it installs report connects and disconnects through one process-wide callback. The
 * destructor closes the connection while those hooks can still run.
 */
#include "orders/dm.h"

#include <initializer_list>

#include "orders/db_settings.h"
#include "platform/text/number_format.h"
#include "pooler/pooler_settings.h"

namespace velmora::orders {
namespace {

using formats::TDWRoute;
using formats::TJsonMode;
using formats::TObjectDirection;
using formats::TObjectValue;
using pipeline::TDWEvent;

constexpr auto kIn = TObjectDirection::odIN;
constexpr auto kOut = TObjectDirection::odOUT;
constexpr auto kInOut = TObjectDirection::odINOUT;
constexpr auto kString = TObjectValue::ovString;
constexpr auto kStream = TObjectValue::ovStream;
constexpr auto kInteger = TObjectValue::ovInteger;
constexpr auto kDate = TObjectValue::ovDate;
constexpr auto kTime = TObjectValue::ovTime;

// One row of the parameter tables below, filled by position. The defaults cover the common case:
// {"cod", kIn} is an encoded input string. A row that changes only the last field must still spell
// out the type before it.
struct ParamDecl {
  const char* name;
  TObjectDirection direction;
  TObjectValue type = kString;
  bool encoded = true;
};

// Adds one event and fills it through the reference that Add returns. Every event declared this
// way accepts a single route and requires authorization; an event that needs something else has to
// be changed through the returned reference. Handlers are not set here, so an event absent from
// the handler table below leaves this code with its definition alone.
TDWEvent& Declare(pipeline::TDWServerEvents& sev, const char* name, TDWRoute route, TJsonMode mode,
                  std::initializer_list<ParamDecl> params) {
  TDWEvent& e = sev.Events.Add(name);
  e.Routes = {route};
  e.JsonMode = mode;
  e.NeedAuthorization = true;
  e.OnlyPreDefinedParams = false;
  for (const ParamDecl& p : params) e.DWParams.Add(p.name, p.direction, p.type, p.encoded);
  return e;
}

// The app's events and their handlers, built once; every instance shares these definitions
// (until it changes one of them).
pipeline::TDWEventList BuildCatalogue() {
  // A local holder used only to collect the events; it belongs to no data module, and just its
  // event list is returned.
  pipeline::TDWServerEvents catalogue("DWSEV");
  constexpr auto all = TDWRoute::crAll;
  constexpr auto get = TDWRoute::crGet;
  constexpr auto pure = TJsonMode::jmPureJSON;
  constexpr auto env = TJsonMode::jmEnvelope;
  auto& s = catalogue;
  Declare(s, "getClientes", all, pure,
          {{"cod", kIn}, {"NomeCliente", kOut}, {"DataSetCliente", kOut}});
  Declare(s, "getProdutos", get, pure, {{"id", kIn}});
  Declare(s, "getCidades", get, pure, {{"ibge_uf", kIn}, {"ibge_cidade", kIn}});
  Declare(s, "getEstados", get, pure, {{"ibge_uf", kInOut}, {"sigla", kInOut}});
  Declare(s, "getVendedores", get, pure, {{"id", kInOut}});
  Declare(s, "getPedidos", get, pure, {{"id", kIn}, {"empresa", kIn}, {"vendedor", kIn}});
  Declare(s, "getTiposPedido", get, pure, {});
  Declare(s, "getEmpresas", get, pure, {{"id", kIn}});
  Declare(s, "getCondicoesPagamento", get, pure, {});
  Declare(s, "getPrazos", get, pure, {});
  Declare(s, "getGrupos", get, pure, {});
  Declare(s, "getSubGrupos", get, pure, {});
  Declare(s, "getRedes", get, pure, {});
  Declare(s, "getSegmentos", get, pure, {});
  Declare(s, "getProdutoImagem64", get, pure, {});
  Declare(s, "GetDados", all, env, {{"cod", kIn}, {"colNome", kOut}, {"DataSetDados", kOut}});
  Declare(s, "NovoCliente", all, env, {{"CPF_CNPJ", kIn}, {"CODCLI", kOut}});
  Declare(s, "RepVelmoraServer", all, env,
          {{"DSFromServer", kIn, kStream},
           {"DSFromClient", kOut},
           {"QtdDias", kIn, kInteger},
           {"Direction", kIn}});
  Declare(s, "Pedidos", all, env, {{"DSPedidos", kIn, kStream}});
  Declare(s, "GetNumPed", all, env,
          {{"numpedtab", kIn},
           {"dtpedido", kIn, kDate},
           {"codfunc", kIn, kInteger},
           {"NumPedido", kOut, kInteger},
           {"DataSetNumPed", kOut}});
  Declare(s, "PedidosItens", all, env, {{"DSPedidosItens", kIn}});
  Declare(s, "Configuracao", all, pure,
          {{"VersaoAtual", kOut},
           {"iMei", kIn},
           {"Email", kIn},
           {"Senha", kInOut},
           {"CodFunc", kOut},
           {"Liberado", kOut},
           {"CriticarEstoqueAPP", kOut},
           {"DescontoProdAPP", kOut},
           {"TipoTabelaAPP", kOut},
           {"AlteraPrecoAPP", kOut},
           {"ExibeEstoque", kOut},
           {"Espanhol", kOut},
           {"ImportaCidade", kOut},
           {"VersaoAtualSablo", kOut}});
  Declare(s, "Hora", all, pure, {});
  // The type is written out only to reach the fourth field: this is the one parameter in the
  // catalogue declared with encoding off.
  Declare(s, "ImprimirPedido", all, pure, {{"NumPed", kIn, kString, false}});
  Declare(s, "InserirTratamento", all, env,
          {{"codtratamento", kIn},
           {"numsessao", kIn},
           {"dtagendamento", kIn, kDate},
           {"hrsessao", kIn, kTime},
           {"codfunc", kIn},
           {"obs", kIn},
           {"codmaca", kIn},
           {"efetivado", kIn},
           {"iniciado", kIn},
           {"finalizado", kIn},
           {"codprod", kIn},
           {"vltotal", kIn},
           {"percomiss", kIn},
           {"vlcomiss", kIn},
           {"CodSessao", kOut},
           {"vltratamento", kOut},
           {"vlcomissao", kOut},
           {"codcli", kIn},
           {"qtde", kIn}});
  Declare(s, "ExcluirTratamento", all, env,
          {{"CodTratamento1", kIn},
           {"CodSessao1", kIn},
           {"ValorTotal", kOut},
           {"ValorComissao", kOut},
           {"qtSessao", kOut}});
  Declare(s, "AssumirServico", all, env,
          {{"CodSessao", kIn},
           {"CodFunc", kIn},
           {"CodMaca", kIn},
           {"DeuCerto", kOut},
           {"Nome", kOut},
           {"CodTratamento", kIn}});
  Declare(s, "FinalizarAtendimento", all, env, {{"CodTratameto", kIn}});
  Declare(s, "InserirAgenda", all, env,
          {{"CodAgenda", kOut}, {"CodCliAgenda", kIn}, {"UsuarioAgenda", kIn}});
  Declare(s, "InserirAgendaItens", all, env,
          {{"CodTratAgenda", kIn},
           {"dtTratAgenda", kIn},
           {"hrTratAgenda", kIn},
           {"codfuncAgenda", kIn},
           {"CodProdAgenda", kIn},
           {"CodCliAgendaItens", kIn},
           {"UsurAgenda", kIn},
           {"QtdeAgenda", kIn},
           {"ComandoServer", kIn, kStream},
           {"ComandoSQL", kInOut}});
  Declare(s, "VerificarItens", all, env,
          {{"CodTratamentoConsulta", kIn},
           {"CadTratamento", kOut, kStream},
           {"CadTratamentoItens", kOut, kStream},
           {"ComandoTratamento", kOut},
           {"ComandoItens", kOut},
           {"Continua", kOut}});

  // The handlers, set here once for every instance: each runs on the instance of its request.
  using Handler = void (TDM::*)(formats::TDWParams&, std::string&);
  // Each name must match an event declared above, because the lookup result is dereferenced at
  // once. Renaming an event therefore means changing its name here too.
  const std::pair<const char*, Handler> handlers[] = {
      {"Configuracao", &TDM::DWSEVEventsConfiguracaoReplyEvent},
      {"NovoCliente", &TDM::DWSEVEventsNovoClienteReplyEvent},
      {"GetNumPed", &TDM::DWSEVEventsGetNumPedReplyEvent},
      {"Pedidos", &TDM::DWSEVEventsPedidosReplyEvent},
      {"PedidosItens", &TDM::DWSEVEventsPedidosItensReplyEvent},
      {"ImprimirPedido", &TDM::DWSEVEventsImprimirPedidoReplyEvent}};
  for (const auto& entry : handlers) {
    // Copied out so that the lambda holds the member pointer by value; the table is a local array
    // and is gone when the catalogue is used.
    const Handler handler = entry.second;
    // The cast is unchecked, so these events may only be run on a TDM. That holds as long as the
    // catalogue is given to no other data module class.
    s.Events.EventByName(entry.first)->OnDataModuleReply =
        [handler](pipeline::TServerMethodDataModule& dm, formats::TDWParams& params,
                  std::string& result) { (static_cast<TDM&>(dm).*handler)(params, result); };
  }
  return catalogue.Events;
}

}  // namespace

// Both queries are bound to DBConn by address, and the driver is pointed at the same connection
// below, so event handlers and pooler commands work on one link per instance.
TDM::TDM()
    : TServerMethodDataModule("TDM"),
      DWPDB(AddComponent<pooler::TRESTPoolerDB>("DWPDB")),
      DWDRV(AddComponent<pooler::TRESTDriverMySQL>("DWDRV")),
      DWSEV(AddComponent<pipeline::TDWServerEvents>("DWSEV")),
      qryImpessao(&DBConn),
      DBQuery2(&DBConn) {
  Encoding = formats::TEncodeSelect::esUtf8;
  QueuedRequest = false;
  // The design-time parameters, with the configured host, port and database name.
  const DbSettings& settings = DatabaseSettings();
  const pooler::PoolerSettings& poolerSettings = pooler::ProcessPoolerSettings();
  DWPDB.RESTDriver = &DWDRV;
  DWPDB.AccessTag = poolerSettings.accessTag;
  DWDRV.Connection = &DBConn;
  DWDRV.DataModule = this;
  DWDRV.CommitRecords = 100;
  DWDRV.AllowedServers = poolerSettings.allowedServers;
  DWDRV.UserName = poolerSettings.user;
  DWDRV.Password = poolerSettings.password;
  DWDRV.StatementTimeout = poolerSettings.statementTimeout;
  // With no configured list, the driver is allowed just the service's own database server. For
  // host "localhost" and port "3307" the entry is {localhost, 3307}; an empty port does not parse,
  // so the entry is {localhost, 0}.
  if (DWDRV.AllowedServers.empty()) {
    int32_t port = 0;
    if (!text::TryStrToInt32(settings.port, port)) port = 0;
    DWDRV.AllowedServers.push_back(pooler::DatabaseServer{settings.host, port});
  }
  DBConn.DriverName = "MySQL";
  DBConn.LoginPrompt = false;
  DBConn.Params = ConnectionParams(settings);
  // The pool is shared by the whole process, so this repeats the same value for each instance; a
  // changed poolSize takes effect when the next data module is built.
  ConnectionPool().SetCapacity(settings.poolSize);
  DBConn.Pool = &ConnectionPool();
  // Both hooks capture this instance, so they must not be called after it is gone; closing in the
  // destructor keeps to that.
  DBConn.AfterConnect = [this](db::TDBConnection& c) { DBConnAfterConnect(c); };
  DBConn.AfterDisconnect = [this](db::TDBConnection& c) { DBConnAfterDisconnect(c); };

  // Initialized by the first instance, and the language makes concurrent first constructions wait
  // for it. Later instances only assign from the finished list.
  static const pipeline::TDWEventList catalogue = BuildCatalogue();
  DWSEV.Events = catalogue;
}

// Destructors are noexcept by default, so an exception leaving this one would end the process;
// hence the catch of everything, not only of the system's own errors.
TDM::~TDM() {
  // Closing here, while the handlers above are still valid, reports the disconnection. An
  // error while a data module is freed is swallowed: the request has its reply already.
  try {
    DBConn.Close();
  } catch (...) {
  }
}

// Returns a reference so that the program can assign the callback through it. There is one for all
// instances and no lock around it, so it has to be set before data modules connect on other
// threads.
std::function<void(bool)>& TDM::OnConnectionState() {
  static std::function<void(bool)> callback;
  return callback;
}

// An unset callback is empty and tests false, so the report is skipped; calling it empty would
// throw std::bad_function_call.
void TDM::DBConnAfterConnect(db::TDBConnection&) {
  if (auto& report = OnConnectionState()) report(true);
}

void TDM::DBConnAfterDisconnect(db::TDBConnection&) {
  if (auto& report = OnConnectionState()) report(false);
}

}  // namespace velmora::orders
