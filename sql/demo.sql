-- A small shop to try the server with: branch 1 settings, sellers, customers and products.
INSERT INTO paramgerais (CodFilial, VersaoApp, VersaoAppSablo, ExibeEstoqueAPP, EspanholAPP,
  ImportaCidadesAPP, CriticarEstoqueAPP, AlteraPrecoAPP, DescontoProdAPP, TipoTabelaAPP,
  PedidosOrcamentoAPP, DadosVeiculoAPP, CortarEstoqueAPP)
VALUES (1, '2.4.1', '1.0.7', 'S', 'N', 'S', 'S', 'N', 'S', 'P', 'N', 'N', 'S');

INSERT INTO cadfunc (codfunc, nome, ativo, Email, SenhaVendedor, tipovendedor) VALUES
  (1, 'Ana Souza', 'S', 'ana@loja.com.br', '1234', 'I'),
  (2, 'Bruno Lima', 'S', 'bruno@loja.com.br', 'abcd', 'E'),
  (3, 'Carla Dias', 'N', 'carla@loja.com.br', 'senha', 'I');

INSERT INTO cadcliente (CODCLI, nome, cpf, cnpj) VALUES
  (1542, 'Maria da Silva', '123.456.789-09', NULL),
  (1543, 'Jose Pereira', '987.654.321-00', NULL),
  (2001, 'Mercado Boa Vista Ltda', NULL, '12.345.678/0001-95'),
  (2002, 'Padaria Sao Joao ME', NULL, '98.765.432/0001-10');

INSERT INTO cadprod (codprod, descricao, qtestoque, pcusto, prconcorrente, percomis, PerComissExt,
  iss, perinss, percsll, perirpj, percofins, percdebpiscofins, percustoop, vlcustooperacional,
  percdebicms, vldebicms) VALUES
  (101, 'Shampoo 300ml', 120, 8.50, 15.90, 5, 7, 0, 0, 1.08, 1.2, 3, 0.65, 2, 0.30, 18, 1.20),
  (102, 'Condicionador 300ml', 80, 9.10, 17.50, 5, 7, 0, 0, 1.08, 1.2, 3, 0.65, 2, 0.35, 18, 1.35),
  (103, 'Mascara capilar 500g', 15, 21.00, 39.90, 6, 8, 0, 0, 1.08, 1.2, 3, 0.65, 2, 0.80, 18, 2.90),
  (104, 'Escova de cabelo', 4, 12.00, 24.00, 4, 6, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (201, 'Corte feminino', 0, 0, 60.00, 30, 35, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0);
