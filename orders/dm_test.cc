// The order service's data module: its catalogue and its components on the test database.
#include "orders/dm.h"

#include <gtest/gtest.h>

#include <atomic>

#include "orders/db_settings.h"
#include "platform/db/test_db.h"
#include "platform/error.h"

namespace velmora::orders {
namespace {

TEST(DmCatalogue, ThirtyOneEventsInOrder) {
  TDM dm;
  const auto& events = dm.DWSEV.Events.Items();
  ASSERT_EQ(events.size(), 31u);
  EXPECT_EQ(events.front()->EventName, "getClientes");
  EXPECT_EQ(events[19]->EventName, "GetNumPed");
  EXPECT_EQ(events.back()->EventName, "VerificarItens");
  pipeline::TDWEvent* numPed = dm.DWSEV.Events.EventByName("getnumped");
  ASSERT_NE(numPed, nullptr);
  EXPECT_EQ(numPed->JsonMode, formats::TJsonMode::jmEnvelope);
  const auto& params = numPed->DWParams.Items();
  ASSERT_EQ(params.size(), 5u);
  EXPECT_EQ(params[1].ParamName, "dtpedido");
  EXPECT_EQ(params[1].ObjectValue, formats::TObjectValue::ovDate);
  EXPECT_EQ(params[3].ObjectDirection, formats::TObjectDirection::odOUT);
  EXPECT_FALSE(dm.DWSEV.Events.EventByName("ImprimirPedido")->DWParams.Items()[0].Encoded);
  EXPECT_EQ(dm.DWSEV.Events.EventByName("getEstados")->JsonMode, formats::TJsonMode::jmPureJSON);
  EXPECT_FALSE(
      dm.DWSEV.Events.EventByName("getEstados")->Routes.Contains(formats::TDWRoute::crAll));
  // Instances do not share their definitions.
  TDM other;
  other.DWSEV.Events.EventByName("Hora")->DWParams.Add("extra", formats::TObjectDirection::odIN,
                                                       formats::TObjectValue::ovString);
  EXPECT_EQ(dm.DWSEV.Events.EventByName("Hora")->DWParams.Count(), 0u);
  EXPECT_EQ(&dm.DWDRV.Connection->Params, &dm.DBConn.Params);
  EXPECT_EQ(dm.DWDRV.CommitRecords, 100);
}

// Data modules whose design-time connection points at the test database.
class DmConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_DATABASE();
    settings.host = "127.0.0.1";
    settings.port = std::getenv("VELMORA_TEST_DB_PORT");
    if (const char* pw = std::getenv("VELMORA_DB_PASSWORD")) settings.password = pw;
  }
  void TearDown() override {
    TDM::OnConnectionState() = nullptr;
    settings = saved;
  }
  DbSettings& settings = DatabaseSettings();
  const DbSettings saved = settings;
};

TEST_F(DmConnection, DesignTimeParametersAndConnectionEvents) {
  std::atomic<int> opened{0}, closed{0};
  TDM::OnConnectionState() = [&](bool connected) { ++(connected ? opened : closed); };
  {
    TDM dm;
    EXPECT_EQ(dm.DBConn.Param("Database"), "beleza");
    EXPECT_EQ(dm.DBConn.Param("User_Name"), "root");
    EXPECT_EQ(dm.DBConn.Param("DriverID"), "MySQL");
    dm.DBQuery2.SetSQL("SELECT COUNT(*) AS n FROM pedido WHERE numpedtab = :numpedtab");
    dm.DBQuery2.ParamByName("numpedtab").Value = "7";
    dm.DBQuery2.Open();
    EXPECT_EQ(dm.DBQuery2.FieldByName("n").ToInt64(), 0);
    EXPECT_EQ(opened, 1);
  }
  EXPECT_EQ(closed, 1);  // freeing the instance closes its connection

  settings.password = "wrong";
  TDM refused;
  EXPECT_THROW(refused.DBConn.Open(), velmora::Error);
  EXPECT_EQ(opened, 1);
}

// The window's connection report may fail (its window gone at shutdown); freeing a request's
// data module swallows that instead of ending the process from a destructor.
TEST_F(DmConnection, AThrowingDisconnectReportDoesNotEndTheProcess) {
  int reports = 0;
  TDM::OnConnectionState() = [&reports](bool connected) {
    ++reports;
    if (!connected) throw velmora::Error("the window is gone");
  };
  {
    TDM dm;
    dm.DBConn.Open();
  }
  EXPECT_EQ(reports, 2);
}

}  // namespace
}  // namespace velmora::orders
