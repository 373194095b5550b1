-- Database users of Servidor Velmora with the least rights, for the shop database beleza.
-- Run it once as an administrator of the database server (root), after replacing the two
-- example passwords; then set VELMORA_DB_USER=velmora, VELMORA_DB_PASSWORD,
-- VELMORA_POOLER_DB_USER=velmora_pooler and VELMORA_POOLER_DB_PASSWORD. Each user has an
-- account for the Unix socket (host localhost: VELMORA_DB_HOST=localhost without
-- VELMORA_DB_PORT) and one for TCP on the same machine (127.0.0.1); a service on another
-- machine needs accounts for that machine's address instead. A user that exists already keeps
-- its password (ALTER USER changes it). Neither user gets FILE, SUPER, SHUTDOWN, PROCESS,
-- GRANT OPTION or any right on another schema (mysql above all).

CREATE USER IF NOT EXISTS 'velmora'@'localhost' IDENTIFIED BY 'troque-esta-senha-do-servico';
CREATE USER IF NOT EXISTS 'velmora'@'127.0.0.1' IDENTIFIED BY 'troque-esta-senha-do-servico';

-- The service's six events, table by table. Configuracao reads the branch's settings and
-- the sellers and records the device's sign-in; NovoCliente reads the customers; Pedidos
-- writes order headers (locking its seller's row, or the settings row for an unknown seller);
-- GetNumPed reads the orders; PedidosItens stores items, recomputes their figures and their
-- orders' totals (deleting items and orders the stock could not serve), takes the stock and
-- records what it cut; ImprimirPedido marks an order for printing.
GRANT SELECT ON beleza.paramgerais TO 'velmora'@'localhost', 'velmora'@'127.0.0.1';
GRANT SELECT ON beleza.cadfunc TO 'velmora'@'localhost', 'velmora'@'127.0.0.1';
GRANT INSERT ON beleza.log_quenra TO 'velmora'@'localhost', 'velmora'@'127.0.0.1';
GRANT SELECT ON beleza.cadcliente TO 'velmora'@'localhost', 'velmora'@'127.0.0.1';
GRANT SELECT, INSERT, UPDATE, DELETE ON beleza.pedido
  TO 'velmora'@'localhost', 'velmora'@'127.0.0.1';
GRANT SELECT, INSERT, UPDATE, DELETE ON beleza.pedidoitens
  TO 'velmora'@'localhost', 'velmora'@'127.0.0.1';
GRANT SELECT, UPDATE ON beleza.cadprod TO 'velmora'@'localhost', 'velmora'@'127.0.0.1';
GRANT INSERT ON beleza.ruptura TO 'velmora'@'localhost', 'velmora'@'127.0.0.1';
-- The service's own record of the items it took, which the first item upload creates: CREATE
-- on this one table name creates no other table, and no right drops it.
GRANT CREATE, SELECT, INSERT, DELETE ON beleza.velmora_itens_recebidos
  TO 'velmora'@'localhost', 'velmora'@'127.0.0.1';

CREATE USER IF NOT EXISTS 'velmora_pooler'@'localhost' IDENTIFIED BY 'troque-esta-senha-do-pooler';
CREATE USER IF NOT EXISTS 'velmora_pooler'@'127.0.0.1' IDENTIFIED BY 'troque-esta-senha-do-pooler';

-- The pooler's clients read and change the shop's rows; they do not change its tables.
GRANT SELECT, INSERT, UPDATE, DELETE ON beleza.*
  TO 'velmora_pooler'@'localhost', 'velmora_pooler'@'127.0.0.1';
