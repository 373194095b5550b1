// The database layer against the real MariaDB server that scripts/test starts.
#include "platform/db/query.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>

#include "platform/blocking.h"
#include "platform/db/table.h"
#include "platform/db/test_db.h"
#include "platform/error.h"
#include "platform/text/date_time.h"

namespace velmora::db {
namespace {

// Gives every test an open connection and a newly created, empty tipos table, whose columns cover
// the common kinds. Tests rely on its ids starting at 1 and on no rows being left from another
// test.
class Database : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_DATABASE();
    testing::Configure(conn);
    conn.Open();
    // A run that broke off may have left the table behind, and the CREATE below would then fail.
    conn.ExecSQL("DROP TABLE IF EXISTS tipos");
    conn.ExecSQL(
        "CREATE TABLE tipos (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, pequeno SMALLINT, "
        "grande BIGINT NOT NULL DEFAULT 0, sem_sinal INT UNSIGNED, preco DECIMAL(15,2), "
        "real_ DOUBLE, nome VARCHAR(40), fixo CHAR(3), texto TEXT, dados BLOB, dia DATE, "
        "hora TIME, momento DATETIME, carimbo TIMESTAMP NULL)");
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, before the connection was open.
    if (conn.Connected()) conn.ExecSQL("DROP TABLE IF EXISTS tipos");
  }
  TDBConnection conn;
};

// Writes one row through bound parameters, then reads it back by both protocols. The first SELECT
// has no parameter and goes as text; the second has one and goes as a prepared statement.
TEST_F(Database, FieldsAndValuesFromTheServer) {
  TDBQuery ins(&conn);
  ins.SetSQL(
      "INSERT INTO tipos (pequeno, grande, sem_sinal, preco, real_, nome, fixo, texto, dados, "
      "dia, hora, momento) VALUES (:p, :g, :u, :preco, :r, :nome, :fixo, :texto, :dados, :dia, "
      ":hora, :momento)");
  ins.ParamByName("p").Value = 7;
  // 2^40 does not fit 32 bits, so a narrowing on the way in or out would show.
  ins.ParamByName("g").Value = int64_t{1} << 40;
  // Above 2147483647, the signed 32-bit limit, yet within INT UNSIGNED.
  ins.ParamByName("u").Value = int64_t{4000000000};
  ins.ParamByName("preco").Value = 12.5;
  ins.ParamByName("r").Value = 0.1;
  // The quotes and the SQL inside would change the statement if the value were spliced into the
  // text. Bound as a parameter it is plain data and must come back byte for byte, with its
  // two-byte UTF-8 letter.
  ins.ParamByName("nome").Value = "Jo\xC3\xA3o 'O\"Brien'; DROP TABLE tipos; --";
  ins.ParamByName("fixo").Value = "ab";
  // Far longer than the 256-byte buffers RunPrepared starts with, so the prepared read below has
  // to fetch this cell a second time.
  ins.ParamByName("texto").Value = std::string(5000, 'x');
  // A zero byte and 0xFF: the first would end a C string, the second is not valid UTF-8, so only a
  // length-counted binary path returns all three bytes.
  ins.ParamByName("dados").Value = Variant::Bytes(std::string("\0\1\xFF", 3));
  ins.ParamByName("dia").Value = Variant::DateTime(44778);
  // Given as text, since a date value would be bound as a full DATETIME. It reads back as a
  // fraction of a day, 14.5 / 24.
  ins.ParamByName("hora").Value = "14:30:00";
  ins.ParamByName("momento").Value = Variant::DateTime(44778 + 14.5 / 24);
  EXPECT_EQ(ins.ExecSQL(), 1);
  // The first key of the newly created table.
  EXPECT_EQ(ins.LastInsertId(), 1u);

  TDBQuery q(&conn);
  q.SetSQL("SELECT * FROM tipos");
  q.Open();
  ASSERT_EQ(q.RecordCount(), 1u);
  // Compared by position, so the entries must stay in the order of the CREATE TABLE in SetUp.
  struct Expect {
    const char* name;
    FieldType type;
  } fields[] = {{"id", FieldType::ftAutoInc},       {"pequeno", FieldType::ftSmallint},
                {"grande", FieldType::ftLargeint},  {"sem_sinal", FieldType::ftLongWord},
                {"preco", FieldType::ftFMTBcd},     {"real_", FieldType::ftFloat},
                {"nome", FieldType::ftString},      {"fixo", FieldType::ftFixedChar},
                {"texto", FieldType::ftMemo},       {"dados", FieldType::ftBlob},
                {"dia", FieldType::ftDate},         {"hora", FieldType::ftTime},
                {"momento", FieldType::ftDateTime}, {"carimbo", FieldType::ftTimeStamp}};
  ASSERT_EQ(q.FieldCount(), std::size(fields));
  for (size_t i = 0; i < std::size(fields); ++i) {
    EXPECT_EQ(q.Fields()[i].Name, fields[i].name);
    EXPECT_EQ(q.Fields()[i].DataType, fields[i].type) << fields[i].name;
  }
  const FieldDef& id = q.Fields()[0];
  // The key is NOT NULL but not Required, because the server generates it.
  EXPECT_TRUE(id.InKey && id.AutoInc && !id.Required);
  // A NOT NULL column counts as Required even with a default: DefOf looks at the flags only.
  EXPECT_TRUE(q.Fields()[2].Required);
  // Characters, not the bytes the server reports for the connection's character set.
  EXPECT_EQ(q.Fields()[6].Size, 40);
  EXPECT_EQ(q.Fields()[4].Precision, 15);
  EXPECT_EQ(q.Fields()[4].Scale, 2);

  EXPECT_EQ(q.FieldByName("grande").ToInt64(), int64_t{1} << 40);
  EXPECT_EQ(q.FieldByName("sem_sinal").ToInt64(), 4000000000);
  EXPECT_EQ(q.FieldByName("preco").ToDouble(), 12.5);
  // Exact equality is meant: 0.1 travels as a double, comes back as decimal text and must parse to
  // the very same double.
  EXPECT_EQ(q.FieldByName("real_").ToDouble(), 0.1);
  // The upper-case name checks that fields are found whatever their case.
  EXPECT_EQ(q.FieldByName("NOME").ToString(), "Jo\xC3\xA3o 'O\"Brien'; DROP TABLE tipos; --");
  EXPECT_EQ(q.FieldByName("texto").ToString().size(), 5000u);
  EXPECT_EQ(q.FieldByName("dados").ToBytes(), std::string("\0\1\xFF", 3));
  EXPECT_EQ(q.FieldByName("dia").ToDateTime(), 44778);
  EXPECT_DOUBLE_EQ(q.FieldByName("hora").ToDateTime(), 14.5 / 24);
  EXPECT_DOUBLE_EQ(q.FieldByName("momento").ToDateTime(), 44778 + 14.5 / 24);
  // The INSERT leaves this column out, and its declaration allows null.
  EXPECT_TRUE(q.FieldByName("carimbo").IsNull());

  // The same through a prepared statement with a parameter.
  TDBQuery p(&conn);
  p.SetSQL("SELECT nome, texto, dia FROM tipos WHERE id = :id");
  p.ParamByName("id").Value = 1;
  p.Open();
  ASSERT_EQ(p.RecordCount(), 1u);
  EXPECT_EQ(p.FieldByName("texto").ToString(), std::string(5000, 'x'));
  EXPECT_EQ(p.FieldByName("dia").ToDateTime(), 44778);
  EXPECT_EQ(p.Fields()[0].DataType, FieldType::ftString);
}

TEST_F(Database, ArrayExecutionAndRowsAffected) {
  TDBQuery ins(&conn);
  ins.SetSQL("INSERT INTO tipos (nome, grande) VALUES (:nome, :n)");
  for (int i = 0; i < 5; ++i) {
    ins.ParamByName("nome").ArrayValues.push_back("item " + std::to_string(i));
    ins.ParamByName("n").ArrayValues.push_back(i);
  }
  // Five sets of one row each; the result is the sum over the sets.
  EXPECT_EQ(ins.Execute(5), 5);
  TDBQuery upd(&conn);
  upd.SetSQL("UPDATE tipos SET pequeno = :v WHERE grande >= :min");
  upd.ParamByName("v").Value = 1;
  upd.ParamByName("min").Value = 2;
  // The values of grande are 0 to 4, so 2, 3 and 4 match.
  EXPECT_EQ(upd.ExecSQL(), 3);
}

// A one-item order is an array of one set: it must store its item, not the scalar Value.
TEST_F(Database, OneArraySetIsLikeMany) {
  TDBQuery ins(&conn);
  ins.SetSQL("INSERT INTO tipos (nome, grande) VALUES (:nome, :n)");
  // The scalar Value stays null in both parameters. Had Execute read it, the NOT NULL column
  // grande would have refused the row.
  ins.ParamByName("nome").ArrayValues = {"unico"};
  ins.ParamByName("n").ArrayValues = {42};
  EXPECT_EQ(ins.Execute(1), 1);
  TDBQuery q(&conn);
  q.SetSQL("SELECT nome, grande FROM tipos");
  q.Open();
  ASSERT_EQ(q.RecordCount(), 1u);
  EXPECT_EQ(q.FieldByName("nome").ToString(), "unico");
  EXPECT_EQ(q.FieldByName("grande").ToInt64(), 42);
  EXPECT_EQ(ins.Execute(0), 0);  // no set, nothing written
}

TEST_F(Database, ShortArrayIsAnErrorAndWritesNothing) {
  // names and numbers say how many array values each of the two parameters gets, size is what
  // Execute is asked for, and culprit is the quoted name the error must contain.
  struct Case {
    size_t names, numbers, size;
    const char* culprit;
  } cases[] = {
      {3, 2, 3, "'n'"},  // the last set would have no number
      {1, 0, 1, "'n'"},  // only a scalar Value: not a set
      {1, 2, 2, "'nome'"},
  };
  for (const Case& c : cases) {
    TDBQuery ins(&conn);
    ins.SetSQL("INSERT INTO tipos (nome, grande) VALUES (:nome, :n)");
    // With usable scalar values in place, a fallback to Value would run without an error and be
    // caught by the failure below.
    ins.ParamByName("nome").Value = "escalar";
    ins.ParamByName("n").Value = 9;
    for (size_t i = 0; i < c.names; ++i) ins.ParamByName("nome").ArrayValues.push_back("x");
    for (size_t i = 0; i < c.numbers; ++i) ins.ParamByName("n").ArrayValues.push_back(1);
    try {
      ins.Execute(c.size);
      // ADD_FAILURE records the failure without leaving the test, so the remaining cases still
      // run.
      ADD_FAILURE() << c.culprit << " short, but Execute(" << c.size << ") ran";
    } catch (const Error& e) {
      // The quotes are part of the search: "'n'" does not match inside "'nome'", so the two
      // parameters cannot be confused.
      EXPECT_NE(std::string(e.what()).find(c.culprit), std::string::npos) << e.what();
    }
  }
  TDBQuery count(&conn);
  count.SetSQL("SELECT COUNT(*) AS n FROM tipos");
  count.Open();
  // In the first case two complete sets precede the short one. A count of 0 shows that the lengths
  // are checked before the first set runs and not set by set.
  EXPECT_EQ(count.FieldByName("n").ToInt64(), 0);
}

// Each column kind with the field type it maps to and the value it must read as, at the
// edges of its range, through the text protocol and through a prepared statement.
TEST_F(Database, ColumnKindsReadFaithfully) {
  constexpr uint64_t kMax = ~uint64_t{0};
  // column is a definition, name first, and literal is the SQL for its value. BIT(9) with
  // b'100000001' arrives as the bytes 01 01, which make 257. The TIME cases check the sign, hours
  // past 24 and the fraction: "-01:30:00.5" is -5400.5 seconds and "838:59:59" is 3020399.
  struct Case {
    const char* column;
    const char* literal;
    FieldType type;
    Variant value;
  } cases[] = {
      {"pequeno TINYINT", "-128", FieldType::ftShortint, Variant(-128)},
      {"byte_ TINYINT UNSIGNED", "255", FieldType::ftByte, Variant(255)},
      {"palavra SMALLINT UNSIGNED", "65535", FieldType::ftWord, Variant(65535)},
      {"longa INT UNSIGNED", "4294967295", FieldType::ftLongWord, Variant(int64_t{4294967295})},
      {"minimo BIGINT", "-9223372036854775808", FieldType::ftLargeint,
       Variant(std::numeric_limits<int64_t>::min())},
      {"enorme BIGINT UNSIGNED", "18446744073709551615", FieldType::ftLargeint,
       Variant::UInt64(kMax)},
      {"meio BIGINT UNSIGNED", "9223372036854775808", FieldType::ftLargeint,
       Variant::UInt64(uint64_t{1} << 63)},
      {"desligado BIT(1)", "b'0'", FieldType::ftBoolean, Variant(false)},
      {"ligado BIT(1)", "b'1'", FieldType::ftBoolean, Variant(true)},
      {"nove BIT(9)", "b'100000001'", FieldType::ftLargeint, Variant(257)},
      {"todos BIT(64)", "18446744073709551615", FieldType::ftLargeint, Variant::UInt64(kMax)},
      {"atras TIME(1)", "'-01:30:00.5'", FieldType::ftTime, Variant::DateTime(-5400.5 / 86400)},
      {"longe TIME", "'838:59:59'", FieldType::ftTime, Variant::DateTime(3020399 / 86400.0)},
      {"micro TIME(6)", "'00:00:00.000001'", FieldType::ftTime, Variant::DateTime(1e-6 / 86400)},
  };
  std::string columns, names, literals;
  for (const Case& c : cases) {
    // The column's name is its definition up to the first blank, so one table of cases feeds the
    // CREATE, the INSERT and the SELECT in the same order.
    std::string name = std::string(c.column).substr(0, std::string(c.column).find(' '));
    columns += std::string(columns.empty() ? "" : ", ") + c.column;
    names += std::string(names.empty() ? "" : ", ") + name;
    literals += std::string(literals.empty() ? "" : ", ") + c.literal;
  }
  conn.ExecSQL("DROP TABLE IF EXISTS valores");
  conn.ExecSQL("CREATE TABLE valores (" + columns + ")");
  conn.ExecSQL("INSERT INTO valores VALUES (" + literals + ")");
  // The condition is true and changes no row; its parameter is what sends the second round through
  // a prepared statement.
  for (const char* where : {"", " WHERE 1 = :um"}) {
    TDBQuery q(&conn);
    q.SetSQL("SELECT " + names + " FROM valores" + where);
    // FindParam returns null in the round without a parameter, where ParamByName would raise an
    // error.
    if (auto* um = q.FindParam("um")) um->Value = 1;
    q.Open();
    ASSERT_EQ(q.RecordCount(), 1u);
    ASSERT_EQ(q.FieldCount(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      const Variant& v = q.FieldValue(i);
      SCOPED_TRACE(std::string(c.column) + (*where ? " (prepared)" : " (text)"));
      EXPECT_EQ(q.Fields()[i].DataType, c.type) << FieldTypeName(q.Fields()[i].DataType);
      ASSERT_EQ(v.type(), c.value.type());
      // Tells values past the signed range, such as 2^63, from those that fit, such as 255, which
      // the type alone would not show.
      EXPECT_EQ(v.IsLargeUnsigned(), c.value.IsLargeUnsigned());
      if (v.IsLargeUnsigned()) {
        EXPECT_THROW(v.ToInt64(), ConversionError);  // never wrapped
      }
      if (v.type() == Variant::Type::kDateTime) {
        // The expected day counts are computed by another route, so the last bits may differ.
        EXPECT_DOUBLE_EQ(v.ToDateTime(), c.value.ToDateTime());
      } else {
        EXPECT_EQ(v.ToString(), c.value.ToString());
      }
    }
  }
  // The fixture knows only tipos, so this test removes its own table.
  conn.ExecSQL("DROP TABLE valores");
}

TEST_F(Database, TransactionsAndFailures) {
  conn.StartTransaction();
  EXPECT_TRUE(conn.InTransaction());
  conn.ExecSQL("INSERT INTO tipos (nome) VALUES ('a')");
  // The failing statement does not end the transaction; the rollback below still has the first row
  // to take back.
  EXPECT_THROW(conn.ExecSQL("INSERT INTO tipos (naoexiste) VALUES (1)"), Error);
  conn.Rollback();
  TDBQuery count(&conn);
  count.SetSQL("SELECT COUNT(*) AS n FROM tipos");
  count.Open();
  EXPECT_EQ(count.FieldByName("n").ToInt64(), 0);  // nothing half-written

  try {
    conn.ExecSQL("SELEC oops");
    FAIL();
  } catch (const Error& e) {
    // The text must be the server's own explanation, passed on by the error.
    EXPECT_NE(std::string(e.what()).find("SQL syntax"), std::string::npos) << e.what();
  }

  TDBConnection wrong;
  testing::Configure(wrong);
  wrong.SetParam("Password", "not-the-password");
  int connects = 0;
  // Counts the handler's calls: a login that fails must not announce a connection.
  wrong.AfterConnect = [&connects](TDBConnection&) { ++connects; };
  try {
    wrong.Open();
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos);
    // An error text can end up in logs or on a screen, so the password must not be in it.
    EXPECT_EQ(std::string(e.what()).find("not-the-password"), std::string::npos);
  }
  EXPECT_EQ(connects, 0);
  EXPECT_FALSE(wrong.Connected());
}

// Each statement form must commit on its own under AutoCommitUpdates: another connection
// sees its row at once, and a rollback afterwards does not take it back.
TEST_F(Database, AutoCommitUpdatesCommitsEveryStatement) {
  TDBConnection other;
  testing::Configure(other);
  // Asks through a second connection, which sees a row only once it is committed. The writer's own
  // connection would also see its uncommitted rows.
  auto visible = [&other](const std::string& nome) {
    TDBQuery q(&other);
    q.SetSQL("SELECT COUNT(*) AS n FROM tipos WHERE nome = :nome");
    q.ParamByName("nome").Value = nome;
    q.Open();
    return q.FieldByName("n").ToInt64();
  };
  TDBQuery ins(&conn);
  ins.SetSQL("INSERT INTO tipos (nome) VALUES (:nome)");
  // The three forms are plain text, a prepared statement with a scalar value, and an array of one
  // set.
  struct Case {
    const char* nome;
    std::function<void()> run;
  } cases[] = {
      {"texto", [&] { conn.ExecSQL("INSERT INTO tipos (nome) VALUES ('texto')"); }},
      {"preparado",
       [&] {
         ins.ParamByName("nome").Value = "preparado";
         ins.ExecSQL();
       }},
      {"matriz",
       [&] {
         ins.ParamByName("nome").ArrayValues = {"matriz"};
         ins.Execute(1);
       }},
  };
  conn.AutoCommitUpdates = true;
  for (const Case& c : cases) {
    conn.StartTransaction();
    c.run();
    // Checked before the rollback, so the row can be visible only because the run itself committed
    // it.
    EXPECT_EQ(visible(c.nome), 1) << c.nome;
    EXPECT_TRUE(conn.InTransaction()) << c.nome;  // the transaction goes on
    conn.Rollback();
    // The rollback ends just the transaction that was started after the commit, which is empty.
    EXPECT_EQ(visible(c.nome), 1) << c.nome;
  }

  conn.AutoCommitUpdates = false;
  // The counterpart without the option: the row stays hidden while the transaction is open and
  // goes with the rollback. This shows that the commits above came from the option.
  conn.StartTransaction();
  conn.ExecSQL("INSERT INTO tipos (nome) VALUES ('desfeito')");
  EXPECT_EQ(visible("desfeito"), 0);
  conn.Rollback();
  EXPECT_EQ(visible("desfeito"), 0);
}

// The server ends a transaction with statements that commit implicitly; InTransaction
// follows it.
TEST_F(Database, InTransactionFollowsTheServer) {
  EXPECT_FALSE(conn.InTransaction());
  conn.StartTransaction();
  EXPECT_TRUE(conn.InTransaction());
  conn.ExecSQL("INSERT INTO tipos (nome) VALUES ('a')");
  EXPECT_TRUE(conn.InTransaction());
  conn.ExecSQL("CREATE TABLE IF NOT EXISTS implicita (a INT)");
  // No Commit was called here: creating a table commits implicitly, and the client has to learn of
  // it from the server.
  EXPECT_FALSE(conn.InTransaction());
  conn.ExecSQL("DROP TABLE implicita");
  conn.StartTransaction();
  conn.Commit();
  EXPECT_FALSE(conn.InTransaction());
}

// "localhost" with a port must reach the server on that port, not the client's default
// socket (the test server listens on 127.0.0.1 and a socket of its own).
TEST_F(Database, LocalhostWithAPortUsesThatPort) {
  TDBConnection local;
  testing::Configure(local);
  // Only the host name changes; the port set by Configure stays, which is the combination under
  // test.
  local.SetParam("Server", "localhost");
  local.Open();
  TDBQuery port(&local);
  // The server tells which port it listens on, so an answer from another server on the machine
  // would show up as a different number.
  port.SetSQL("SELECT @@port AS port");
  port.Open();
  EXPECT_EQ(port.FieldByName("port").ToString(), std::getenv("VELMORA_TEST_DB_PORT"));
}

// "--" is a comment only before a blank: 5--:x is five minus minus x, with x bound.
// A text run again on the same link reuses its prepared statement; a statement that failed
// is prepared anew; the kept ones stay bounded and go with the link.
TEST_F(Database, PreparedStatementsAreKeptForTheNextRunOfTheSameText) {
  // The name is put into the text because a bound parameter would send this query as a prepared
  // statement and disturb the very counter it reads.
  auto status = [&](const char* name) {
    TDBQuery s(&conn);
    s.SetSQL(std::string("SHOW SESSION STATUS LIKE '") + name + "'");
    s.Open();
    return s.FieldByName("Value").ToInt64();
  };
  auto prepared = [&] { return status("Com_stmt_prepare"); };
  TDBQuery ins(&conn);
  int64_t before = prepared();
  for (int i = 1; i <= 5; ++i) {
    // Setting the text again on every round shows that statements are kept by their text: SetSQL
    // does not lose them.
    ins.SetSQL("INSERT INTO tipos (id, nome) VALUES (:id, :nome)");
    ins.ParamByName("id").Value = i;
    ins.ParamByName("nome").Value = "n" + std::to_string(i);
    ins.ExecSQL();
  }
  // Five runs, one preparation: the first run prepares the statement and the other four take it
  // from the connection.
  EXPECT_EQ(prepared() - before, 1);

  // A duplicate key fails; the next run of the text works and writes its row.
  ins.ParamByName("id").Value = 5;
  // Id 5 exists already. The failed statement is closed and not kept, so the next run has to
  // prepare the text again.
  EXPECT_THROW(ins.ExecSQL(), Error);
  ins.ParamByName("id").Value = 6;
  EXPECT_EQ(ins.ExecSQL(), 1);
  TDBQuery count(&conn);
  count.SetSQL("SELECT COUNT(*) FROM tipos WHERE id > :min");
  count.ParamByName("min").Value = 0;
  count.Open();
  // Ids 1 to 5 from the loop, and 6 from the run after the failure.
  EXPECT_EQ(count.FieldValue(0).ToString(), "6");

  // Many texts: no more than the bound stay prepared on the server.
  for (int i = 0; i < 40; ++i) {
    TDBQuery q(&conn);
    // The number makes each text different, so each needs a statement of its own. With :v bound to
    // the same i the result is 2 * i.
    q.SetSQL("SELECT :v + " + std::to_string(i));
    q.ParamByName("v").Value = i;
    q.Open();
    EXPECT_EQ(q.FieldValue(0).ToString(), std::to_string(2 * i));
  }
  // The server counts this over all its sessions, so the check expects no other client to hold
  // many statements.
  EXPECT_LE(status("Prepared_stmt_count"), int64_t(TDBConnection::kKeptStatements));

  // Closed with the link: a new link starts with none, and the same text still runs.
  conn.Close();
  conn.Open();
  // Com_stmt_prepare is counted per session, and the new link is a new session, so the starting
  // value is read again.
  before = prepared();
  count.Open();
  EXPECT_EQ(count.FieldValue(0).ToString(), "6");
  EXPECT_EQ(prepared() - before, 1);
}

// Every call that waits on the server says so, once however deep the calls nest, so that
// the HTTP server's threads can serve others meanwhile.
TEST_F(Database, RoundTripsAreMarkedAsWaits) {
  struct Counter final : BlockingScope::Listener {
    int enters = 0, leaves = 0;
    void Enter() override { ++enters; }
    void Leave() override { ++leaves; }
  } counter;
  TDBConnection other;
  testing::Configure(other);
  TDBQuery select(&other);
  select.SetSQL("SELECT id FROM tipos WHERE id > :id");
  select.ParamByName("id").Value = 0;
  // The order matters: connect comes first and close last, and commit ends what start began. The
  // DELETE leaves the prepared SELECT no rows, but its round trip still has to be marked.
  struct {
    const char* what;
    std::function<void()> run;
  } calls[] = {
      {"connect", [&] { other.Open(); }},   {"text", [&] { other.ExecSQL("DELETE FROM tipos"); }},
      {"prepared", [&] { select.Open(); }}, {"start", [&] { other.StartTransaction(); }},
      {"commit", [&] { other.Commit(); }},  {"rollback", [&] { other.Rollback(); }},
      {"close", [&] { other.Close(); }}};
  BlockingScope::SetThreadListener(&counter);
  // Removes the listener even if a call throws. It is declared after counter and so destroyed
  // before it, which keeps the thread from pointing at a dead object.
  struct Unset {
    ~Unset() { BlockingScope::SetThreadListener(nullptr); }
  } unset;
  for (const auto& call : calls) {
    // Reset for each call, so an extra or absent wait is reported under the call that caused it.
    counter.enters = counter.leaves = 0;
    call.run();
    EXPECT_EQ(counter.enters, 1) << call.what;
    EXPECT_EQ(counter.leaves, 1) << call.what;
  }
}

TEST_F(Database, DoubleDashBeforeAParameterIsMinusMinus) {
  TDBQuery q(&conn);
  // 5 - (-3) = 8. If "--:x" were read as a comment, there would be no parameter x and ParamByName
  // would raise an error.
  q.SetSQL("SELECT 5--:x AS v");
  q.ParamByName("x").Value = 3;
  q.Open();
  EXPECT_EQ(q.FieldByName("v").ToInt64(), 8);
}

TEST_F(Database, DestroyingAConnectionSwallowsAThrowingDisconnectHandler) {
  int calls = 0;
  {
    // The inner block ends the connection's life before the check. An exception leaving its
    // destructor would terminate the program, so reaching the check shows that it was held back.
    TDBConnection c;
    testing::Configure(c);
    c.AfterDisconnect = [&calls](TDBConnection&) {
      ++calls;
      throw Error("the window is gone");
    };
    c.Open();
  }
  EXPECT_EQ(calls, 1);
}

TEST_F(Database, LostConnectionIsAClearError) {
  TDBConnection victim;
  testing::Configure(victim);
  victim.Open();
  TDBQuery id(&victim);
  id.SetSQL("SELECT CONNECTION_ID() AS id");
  id.Open();
  // Killed from the fixture's connection, so the victim learns of the loss only at its next
  // statement.
  conn.ExecSQL("KILL " + id.FieldByName("id").ToString());
  EXPECT_THROW(victim.ExecSQL("SELECT 1"), Error);
}

TEST_F(Database, TablesByName) {
  conn.ExecSQL("INSERT INTO tipos (nome, grande) VALUES ('a', 1), ('b', 2), ('c', 3)");
  DBTable t(&conn);
  t.TableName = "tipos";
  t.OpenTable();
  EXPECT_EQ(t.RecordCount(), 3u);
  t.Filter = "grande >= :minimo";
  t.Prepare();
  t.ParamByName("minimo").Value = 2;
  t.Open();
  // The filter keeps grande 2 and 3 and leaves out 1.
  EXPECT_EQ(t.RecordCount(), 2u);
  DBTable odd(&conn);
  // The backtick would close a quoted name if it were not doubled. Quoted properly, the whole text
  // is the name of a table that does not exist.
  odd.TableName = "tipos` WHERE 1=0; DROP TABLE tipos; --";
  EXPECT_THROW(odd.OpenTable(), Error);  // a name, never SQL
  EXPECT_EQ(QuoteIdentifier("a`b"), "`a``b`");
  t.Filter.clear();
  t.OpenTable();
  // All three rows are back: clearing the filter lifts it, and the odd name above did no harm to
  // the table.
  EXPECT_EQ(t.RecordCount(), 3u);
}

TEST_F(Database, MetadataAndEvents) {
  conn.ExecSQL("CREATE OR REPLACE VIEW vista AS SELECT id, nome FROM tipos");
  conn.ExecSQL("CREATE OR REPLACE SEQUENCE sequencia");
  // The list is taken while the view and the sequence exist, and they are dropped before the
  // checks, so a failed expectation leaves nothing behind.
  std::vector<std::string> tables = conn.GetTableNames();
  conn.ExecSQL("DROP VIEW vista");
  conn.ExecSQL("DROP SEQUENCE sequencia");
  // This table is not created here; the test database has to bring it.
  EXPECT_NE(std::find(tables.begin(), tables.end(), "pedido"), tables.end());
  EXPECT_NE(std::find(tables.begin(), tables.end(), "tipos"), tables.end());
  // Base tables only.
  EXPECT_EQ(std::find(tables.begin(), tables.end(), "vista"), tables.end());
  EXPECT_EQ(std::find(tables.begin(), tables.end(), "sequencia"), tables.end());
  std::vector<std::string> fields = conn.GetFieldNames("tipos");
  // An assertion that stops the test, because the next line indexes the list.
  ASSERT_EQ(fields.size(), 14u);
  EXPECT_EQ(fields[1], "pequeno");
  EXPECT_EQ(conn.GetKeyFieldNames("tipos"), std::vector<std::string>{"id"});
  // An unknown table gives an empty list, not an error.
  EXPECT_TRUE(conn.GetFieldNames("nenhuma").empty());

  TDBConnection other;
  testing::Configure(other);
  std::vector<std::string> events;
  other.AfterConnect = [&events](TDBConnection&) { events.push_back("connect"); };
  other.AfterDisconnect = [&events](TDBConnection&) { events.push_back("disconnect"); };
  other.Open();
  other.Close();
  EXPECT_EQ(events, (std::vector<std::string>{"connect", "disconnect"}));
}

// Other schemas' tables are listed as "schema.table" and read back by that name, each part
// quoted on its own; a dotted name of the connection's own database is qualified so that it
// reads back too. The server's own schemas are not listed.
TEST_F(Database, TablesOfOtherSchemasByQualifiedName) {
  // The blank in the schema's name makes quoting necessary: an unquoted use would be a syntax
  // error.
  conn.ExecSQL("CREATE DATABASE IF NOT EXISTS `velmora outro`");
  conn.ExecSQL(
      "CREATE OR REPLACE TABLE `velmora outro`.`fichas` (ficha INT PRIMARY KEY, "
      "nome VARCHAR(20))");
  conn.ExecSQL(
      "CREATE OR REPLACE VIEW `velmora outro`.`vista` AS SELECT ficha FROM "
      "`velmora outro`.`fichas`");
  conn.ExecSQL("INSERT INTO `velmora outro`.`fichas` VALUES (7, 'sete')");
  conn.ExecSQL("CREATE OR REPLACE TABLE `com.ponto` (id INT PRIMARY KEY)");
  std::vector<std::string> tables = conn.GetTableNames();
  conn.ExecSQL("DROP TABLE `com.ponto`");
  // Gives the position in the list, or the list's size when the name is absent. Below, less than
  // `end` means listed and equal to `end` means not listed.
  auto at = [&tables](const std::string& name) {
    return std::find(tables.begin(), tables.end(), name) - tables.begin();
  };
  const auto end = static_cast<ptrdiff_t>(tables.size());
  EXPECT_LT(at("velmora outro.fichas"), end);
  EXPECT_LT(at("tipos"), at("velmora outro.fichas"));  // the own database first
  // A bare "com.ponto" would read as table ponto of schema com, so the own schema, beleza, is put
  // in front.
  EXPECT_LT(at("beleza.com.ponto"), end);
  EXPECT_EQ(at("velmora outro.vista"), end);
  for (const std::string& name : tables) {
    // rfind with position 0 matches only at the start, so 0 means that the name begins with the
    // prefix.
    EXPECT_NE(name.rfind("mysql.", 0), 0u) << name;
    EXPECT_NE(name.rfind("information_schema.", 0), 0u) << name;
    EXPECT_NE(name.rfind("performance_schema.", 0), 0u) << name;
  }

  EXPECT_EQ(conn.GetFieldNames("velmora outro.fichas"),
            (std::vector<std::string>{"ficha", "nome"}));
  EXPECT_EQ(conn.GetKeyFieldNames("velmora outro.fichas"), std::vector<std::string>{"ficha"});
  EXPECT_EQ(conn.GetKeyFieldNames("beleza.tipos"), std::vector<std::string>{"id"});
  EXPECT_TRUE(conn.GetFieldNames("fichas").empty());  // a plain name is the own database's
  DBTable t(&conn);
  t.TableName = "velmora outro.fichas";
  t.OpenTable();
  EXPECT_EQ(testing::RowTexts(t), (std::vector<std::vector<std::string>>{{"7", "sete"}}));
  // The split is at the first dot: the schema is "a`b", with its backtick doubled, and the rest,
  // dot included, is the table.
  EXPECT_EQ(QuoteTableName("a`b.c.d"), "`a``b`.`c.d`");
  // With nothing before the dot there is no schema, so the whole text is one name.
  EXPECT_EQ(QuoteTableName(".x"), "`.x`");
  conn.ExecSQL("DROP DATABASE `velmora outro`");
}

}  // namespace
}  // namespace velmora::db
