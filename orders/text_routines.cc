#include "orders/text_routines.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/text/strings.h"

namespace velmora::orders {

std::string SoNumeros(std::string_view Texto) {
  std::string digits;
  std::copy_if(Texto.begin(), Texto.end(), std::back_inserter(digits),
               [](char c) { return c >= '0' && c <= '9'; });
  return digits.empty() ? std::string(11, '0') : digits;
}

std::string TrocaVirgula(std::string_view str) { return text::ReplaceAll(str, ",", "."); }

std::string RetiraAcentuacao(std::string_view str) {
  throw Error("RetiraAcentuacao is not written yet");
}

}  // namespace velmora::orders
