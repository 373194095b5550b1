// CalculaLucro: the commission, cost and profit figures of one order item.
#include <optional>
#include <string_view>

#include "orders/dm.h"
#include "orders/text_routines.h"
#include "platform/error.h"

namespace velmora::orders {

namespace {

// A column of a row read as a figure; nothing when the value is null or the row is missing
// (a query without rows reads as nulls).
std::optional<Figure> ColumnFigure(const db::DataSet& row, std::string_view column) {
  const Variant& value = row.FieldByName(column);
  if (value.IsEmpty()) return std::nullopt;
  return Figure::FromLongDouble(value.ToDouble());
}

// A column of the product that the calculation cannot do without.
Figure RequiredFigure(const db::DataSet& product, std::string_view column,
                      const std::string& codprod) {
  if (product.IsEmpty()) throw Error("Product " + codprod + " not found");
  std::optional<Figure> value = ColumnFigure(product, column);
  if (!value) throw ConversionError("Product " + codprod + ": " + std::string(column) + " is null");
  return *value;
}

// A tax of the product: its rate (a percentage) of the reference price; 0 without a rate.
Figure Tax(const db::DataSet& product, std::string_view rateColumn, Figure referencePrice) {
  std::optional<Figure> rate = ColumnFigure(product, rateColumn);
  if (!rate) return Figure();
  return Figure::FromLongDouble(rate->Value() / 100 * referencePrice.Value());
}

// A cost per unit that counts only when the product carries its percentage; the percentage
// itself is not applied.
Figure CostWhenSet(const db::DataSet& product, std::string_view percentColumn,
                   std::string_view valueColumn, const std::string& codprod) {
  if (product.FieldByName(percentColumn).IsEmpty()) return Figure();
  return RequiredFigure(product, valueColumn, codprod);
}

// Opens the row whose key (the parameter `param`) equals the digits `code`, bound as text.
void OpenRow(db::TDBQuery& query, std::string_view sql, std::string_view param,
             const std::string& code) {
  query.SetSQL(sql);
  query.ParamByName(param).Value = code;
  query.Open();
}

}  // namespace

TCalculoLucro TDM::CalculaLucro(const std::string& CodigoProduto, const std::string& Punitario,
                                const std::string& Qt, const std::string& CodFunc) {
  // Both statements are released when they go out of scope, after an error too.
  const std::string codprod = SoNumeros(CodigoProduto);
  db::TDBQuery product(&DBConn);
  OpenRow(product, "select * from cadprod where codprod=:codprod", "codprod", codprod);
  db::TDBQuery seller(&DBConn);
  OpenRow(seller, "select * from cadfunc where codfunc=:codfunc", "codfunc", SoNumeros(CodFunc));

  const Figure unitPrice = Figure::FromText(Punitario);
  const Figure referencePrice = ColumnFigure(product, "prconcorrente").value_or(Figure());
  const Figure quantity = Figure::FromText(Qt);

  TCalculoLucro r;
  try {
    const bool internal = seller.FieldByName("tipovendedor").ToString() == "I";
    std::optional<Figure> rate = ColumnFigure(product, internal ? "percomis" : "PerComissExt");
    if (!rate) throw Error("no commission rate");
    r.percomis = *rate;
    r.vlcomis = Figure::FromLongDouble(r.percomis.Value() / 100 * unitPrice.Value());
  } catch (const std::exception&) {
    // An item without a usable commission rate earns no commission; it still gets its
    // other figures.
    r.percomis = Figure();
    r.vlcomis = Figure();
  }

  const Figure vliss = Tax(product, "iss", referencePrice);
  const Figure vlinss = Tax(product, "perinss", referencePrice);
  const Figure vlcsll = Tax(product, "percsll", referencePrice);
  const Figure vlirpj = Tax(product, "perirpj", referencePrice);
  const Figure vlcofins = Tax(product, "percofins", referencePrice);
  const Figure vlpis = Tax(product, "percdebpiscofins", referencePrice);

  const Figure vloperacional = CostWhenSet(product, "percustoop", "vlcustooperacional", codprod);
  const Figure vlicms = CostWhenSet(product, "percdebicms", "vldebicms", codprod);
  const Figure vlcustocompra = ColumnFigure(product, "pcusto").value_or(Figure());

  r.vlcusto = Figure::FromLongDouble(
      vlcustocompra.Value() + vlicms.Value() + vliss.Value() + vlpis.Value() + r.vlcomis.Value() +
      vlinss.Value() + vloperacional.Value() + vlirpj.Value() + vlcsll.Value() + vlcofins.Value());
  r.vlcustoreal = RequiredFigure(product, "pcusto", codprod);

  const long double u = unitPrice.Value();
  const long double q = quantity.Value();
  const long double cost = r.vlcusto.Value();
  const long double realCost = r.vlcustoreal.Value();
  r.vllucro = Figure::FromLongDouble(u * q - cost * q);
  r.vllucroreal = Figure::FromLongDouble(u * q - realCost * q);
  // A free item has no profit percentage to speak of: both stay 0 rather than failing the
  // whole upload on a division by zero.
  if (unitPrice != Figure()) {
    r.perclucro = Figure::FromLongDouble((u - cost) * 100 / u);
    r.perclucroreal = Figure::FromLongDouble((u - realCost) * 100 / u);
  }
  return r;
}

}  // namespace velmora::orders
