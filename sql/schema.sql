-- The shop tables the order service reads and writes, as the tests and the demo create
-- them. The shop's own database has more columns; these are the ones the service uses.

CREATE TABLE paramgerais (
  CodFilial INT NOT NULL PRIMARY KEY,
  VersaoApp VARCHAR(20),
  VersaoAppSablo VARCHAR(20),
  ExibeEstoqueAPP CHAR(1) DEFAULT 'N',
  EspanholAPP CHAR(1) DEFAULT 'N',
  ImportaCidadesAPP CHAR(1) DEFAULT 'N',
  CriticarEstoqueAPP CHAR(1) DEFAULT 'N',
  AlteraPrecoAPP CHAR(1) DEFAULT 'N',
  DescontoProdAPP CHAR(1) DEFAULT 'N',
  TipoTabelaAPP CHAR(1) DEFAULT 'N',
  PedidosOrcamentoAPP CHAR(1) DEFAULT 'N',
  DadosVeiculoAPP CHAR(1) DEFAULT 'N',
  CortarEstoqueAPP CHAR(1) DEFAULT 'N'
) ENGINE=InnoDB;

CREATE TABLE cadfunc (
  codfunc INT NOT NULL PRIMARY KEY,
  nome VARCHAR(60),
  ativo CHAR(1) DEFAULT 'S',
  Email VARCHAR(100),
  SenhaVendedor VARCHAR(40),
  tipovendedor CHAR(1) DEFAULT 'I'
) ENGINE=InnoDB;

CREATE TABLE log_quenra (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  iMei VARCHAR(60),
  usuario VARCHAR(60),
  DtConexao DATE,
  HrConexao DATETIME
) ENGINE=InnoDB;

CREATE TABLE cadcliente (
  CODCLI INT NOT NULL PRIMARY KEY,
  nome VARCHAR(80),
  cpf VARCHAR(20),
  cnpj VARCHAR(20)
) ENGINE=InnoDB;

CREATE TABLE pedido (
  numped INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  numpedtab VARCHAR(20),
  dtpedido DATE,
  hrpedido TIME,
  CodForma INT,
  CodMoeda INT,
  vlliquido DECIMAL(15,2) DEFAULT 0,
  vltotal DECIMAL(15,2) DEFAULT 0,
  vlorigin DECIMAL(15,2) DEFAULT 0,
  vldesconto DECIMAL(15,2),
  vlcusto DECIMAL(15,2) DEFAULT 0,
  vlcomissao DECIMAL(15,2) DEFAULT 0,
  PercComiss DECIMAL(15,2) DEFAULT 0,
  perlucro DECIMAL(15,2) DEFAULT 0,
  perlucroreal DECIMAL(15,2) DEFAULT 0,
  vlpcustovenda DECIMAL(15,2) DEFAULT 0,
  vlpcustovendareal DECIMAL(15,2) DEFAULT 0,
  codfunc INT,
  codclitab VARCHAR(20),
  codcli INT,
  tipopedido CHAR(1),
  Estatistica CHAR(1),
  obs2 TEXT,
  codtab VARCHAR(10),
  imprimir CHAR(1),
  impresso CHAR(1) DEFAULT 'S',
  status CHAR(1),
  tipoos CHAR(1),
  osgarantia CHAR(1),
  tipoatendimento CHAR(1),
  placa VARCHAR(10),
  Marca VARCHAR(40),
  ano INT,
  Cor VARCHAR(30),
  modelo VARCHAR(40),
  numchassi VARCHAR(30),
  AnoFabticacao INT,
  kilometragem DECIMAL(12,2),
  obsinterna TEXT,
  dtprevisao DATE,
  HrPrevEntrega TIME,
  comanda VARCHAR(10),
  coo VARCHAR(10),
  codfuncOrcamento VARCHAR(10),
  codfuncTecnico VARCHAR(10),
  codGarantia VARCHAR(10),
  KEY pedido_numpedtab (numpedtab, dtpedido, codfunc)
) ENGINE=InnoDB;

CREATE TABLE pedidoitens (
  coditem INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  numped VARCHAR(20),
  codcli INT,
  dtpedido DATE,
  codprod INT,
  codfunc INT,
  qt DECIMAL(15,3) DEFAULT 0,
  punit DECIMAL(15,4) DEFAULT 0,
  vlliq DECIMAL(15,2) DEFAULT 0,
  numitem INT,
  promocao VARCHAR(5),
  percomissao DECIMAL(15,2) DEFAULT 0,
  vlcomissao DECIMAL(15,2) DEFAULT 0,
  pcusto DECIMAL(15,4) DEFAULT 0,
  vlcusto DECIMAL(15,2) DEFAULT 0,
  vllucro DECIMAL(15,2) DEFAULT 0,
  perlucro DECIMAL(15,2) DEFAULT 0,
  vllucroreal DECIMAL(15,2) DEFAULT 0,
  perlucroreal DECIMAL(15,2) DEFAULT 0,
  KEY pedidoitens_numped (numped)
) ENGINE=InnoDB;

CREATE TABLE cadprod (
  codprod INT NOT NULL PRIMARY KEY,
  descricao VARCHAR(80),
  qtestoque DECIMAL(15,3) DEFAULT 0,
  pcusto DECIMAL(15,4) DEFAULT 0,
  prconcorrente DECIMAL(15,4) DEFAULT 0,
  percomis DECIMAL(7,2) DEFAULT 0,
  PerComissExt DECIMAL(7,2) DEFAULT 0,
  iss DECIMAL(7,2),
  perinss DECIMAL(7,2),
  percsll DECIMAL(7,2),
  perirpj DECIMAL(7,2),
  percofins DECIMAL(7,2),
  percdebpiscofins DECIMAL(7,2),
  percustoop DECIMAL(7,2),
  vlcustooperacional DECIMAL(15,4),
  percdebicms DECIMAL(7,2),
  vldebicms DECIMAL(15,4)
) ENGINE=InnoDB;

CREATE TABLE ruptura (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  CodFilial INT,
  CodProd INT,
  CodCli INT,
  Qt DECIMAL(15,3),
  Data DATE,
  Hora TIME,
  CodUsur INT,
  Usuario VARCHAR(20),
  NumPed INT,
  VLUNIT DECIMAL(15,4)
) ENGINE=InnoDB;
