/*
 * Checks that named parameters become "?" placeholders and that their names come back in
 * placeholder order, repeats included. Each case pairs an input with the exact text and names
 * expected, so quoted texts, comments, casts and ":=" must come through unchanged.
 */
#include "platform/db/sql_params.h"

#include <gtest/gtest.h>

namespace velmora::db {
namespace {

TEST(SqlParams, NamesBecomePlaceholders) {
  struct Case {
    const char* sql;
    const char* out;
    std::vector<std::string> names;
  } cases[] = {
      {"select * from pedido where numped=:numped and codfunc = :CodFunc",
       "select * from pedido where numped=? and codfunc = ?",
       {"numped", "CodFunc"}},
      {"update t set a=:v, b=:v", "update t set a=?, b=?", {"v", "v"}},
      {"select ':no', \":no\", `:no`, 'it''s :no', 'a\\':no' from t where x=:yes",
       "select ':no', \":no\", `:no`, 'it''s :no', 'a\\':no' from t where x=?",
       {"yes"}},
      {"select 1 -- :no\n, 2 # :no\n, /* :no */ @x:=:y",
       "select 1 -- :no\n, 2 # :no\n, /* :no */ @x:=?",
       {"y"}},
      {"select '12:30', a::text from t", "select '12:30', a::text from t", {}},
      // Names carry digits and underscores, also after the first character.
      {"where a=:p1 and b=:cod_2 and c=:_x9,:p1",
       "where a=? and b=? and c=?,?",
       {"p1", "cod_2", "_x9", "p1"}},
      // "--" starts a comment only before a blank or control character, or at the end.
      {"select 5--:x", "select 5--?", {"x"}},
      {"select 5-- :no\n,:a--\t:no\n,:b--", "select 5-- :no\n,?--\t:no\n,?--", {"a", "b"}},
      {"select 1---:x", "select 1---?", {"x"}},
  };
  // Streaming the input into both checks identifies the failing case, since EXPECT_EQ lets the
  // loop go on after a mismatch. An empty names list asserts that no parameter was found.
  for (const Case& c : cases) {
    ParsedSql p = ParseNamedParams(c.sql);
    EXPECT_EQ(p.sql, c.out) << c.sql;
    EXPECT_EQ(p.names, c.names) << c.sql;
  }
}

}  // namespace
}  // namespace velmora::db
