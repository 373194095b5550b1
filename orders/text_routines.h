// The small text routines of the order service that statements and search values are built
// with. None keeps state.
#pragma once

#include <string>
#include <string_view>

namespace velmora::orders {

// The digits "0" to "9" of `Texto`, in order; "00000000000" (eleven zeros) when it has none.
std::string SoNumeros(std::string_view Texto);
// `str` with every comma replaced by a point.
std::string TrocaVirgula(std::string_view str);
// `str` with accented Latin letters replaced by their plain letters and the characters
// # & ' < > | and a few Latin-1 signs (section, ordinals, superscripts, acute) by blanks.
std::string RetiraAcentuacao(std::string_view str);

}  // namespace velmora::orders
