// The order service's text routines, case by case.
#include "orders/text_routines.h"

#include <gtest/gtest.h>

namespace velmora::orders {
namespace {

struct Case {
  const char* in;
  const char* out;
};

TEST(TextRoutines, SoNumerosKeepsTheDigitsOrElevenZeros) {
  for (const Case& c : std::initializer_list<Case>{
           {"111.222.333-44", "11122233344"},
           {"12.345.678/0001-90", "12345678000190"},
           {"0", "0"},
           {" 007 ", "007"},
           {"9001 or 1=1", "900111"},
           {"", "00000000000"},
           {"abc", "00000000000"},
           {"-.,/ ", "00000000000"},
           {"\xD9\xA3", "00000000000"},  // an Arabic-Indic three is no digit
       }) {
    EXPECT_EQ(SoNumeros(c.in), c.out) << c.in;
  }
}

TEST(TextRoutines, TrocaVirgulaTurnsCommasIntoPoints) {
  for (const Case& c : std::initializer_list<Case>{
           {"1,5", "1.5"},
           {"1.234,56", "1.234.56"},
           {",,", ".."},
           {"12", "12"},
           {"", ""},
       }) {
    EXPECT_EQ(TrocaVirgula(c.in), c.out) << c.in;
  }
}

TEST(TextRoutines, RetiraAcentuacaoFollowsItsTable) {
  for (const Case& c : std::initializer_list<Case>{
           {"Ação & Cia", "Acao   Cia"},
           // Every row of the table.
           {"#&'<>|", "      "},
           {"§ª²³´¹º", "       "},
           {"ÀÁÂÃÄ", "AAAAA"},
           {"Ç", "C"},
           {"ÈÉÊË", "EEEE"},
           {"ÌÍÎÏ", "IIII"},
           {"Ñ", "N"},
           {"ÒÓÔÕÖ", "OOOOO"},
           {"ÙÚÛÜ", "UUUU"},
           {"àáâãä", "aaaaa"},
           {"ç", "c"},
           {"èéêë", "eeee"},
           {"ìíîï", "iiii"},
           {"ñ", "n"},
           {"òóôõö", "ooooo"},
           {"ùúûü", "uuuu"},
           // Neighbours of the table's ranges and signs stay as they are.
           {"¿ÅÆÐ×ØÝÞßåæð÷øýÿ", "¿ÅÆÐ×ØÝÞßåæð÷øýÿ"},
           {"¦¨«°±µ¶·¸»¼", "¦¨«°±µ¶·¸»¼"},
           {"\"$%*;`~\\", "\"$%*;`~\\"},
           {"São Paulo – 5ª série ✓", "Sao Paulo – 5  serie ✓"},
           {"", ""},
           // Bytes that are no UTF-8 pass unchanged (a Latin-1 ç among them).
           {"a\xE7\xE3o\xFF", "a\xE7\xE3o\xFF"},
       }) {
    EXPECT_EQ(RetiraAcentuacao(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace velmora::orders
