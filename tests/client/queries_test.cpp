// The result shapes of the three queries for every kind of reply.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <lirvo/modTally.h>

#include "raw_server.h"

namespace {

using lirvo::test::RawServer;
using lirvo::test::ScopedEnv;
using Slots = std::vector<std::string>;
const std::string kRunning = "Tally ees 6.3 Server is Running.";

TEST(Queries, ResultShapesForEachReply) {
  const struct {
    const char* name;
    int status;
    std::string body;
    std::string version;
    std::string company;
    modTally::CompanyList companies;
  } cases[] = {
      {"every element, first wins, any depth", 200,
       "<ENVELOPE><RESPONSE>Server line</RESPONSE><RESPONSE>second</RESPONSE>"
       "<DEEP><DEEPER><SVCURRENTCOMPANY>Acme &amp; Co</SVCURRENTCOMPANY></DEEPER></DEEP>"
       "<SVCURRENTCOMPANY>Other</SVCURRENTCOMPANY><COMPANYNAME.LIST><COMPANYNAME>One"
       "</COMPANYNAME><COMPANYNAME> Two </COMPANYNAME></COMPANYNAME.LIST>"
       "<X><COMPANYNAME>Three</COMPANYNAME></X></ENVELOPE>",
       "Server line", "Acme & Co", Slots{"One", " Two ", "Three", ""}},
      {"one company", 200, "<E><COMPANYNAME>Solo</COMPANYNAME></E>", kRunning, "",
       Slots{"Solo", ""}},
      {"empty elements", 200,
       "<E><RESPONSE/><SVCURRENTCOMPANY></SVCURRENTCOMPANY><COMPANYNAME/></E>", "", "",
       Slots{"", ""}},
      {"error status with an XML body", 500, "<RESPONSE>Internal trouble</RESPONSE>",
       "Internal trouble", "", std::nullopt},
      {"empty reply", 200, "", kRunning, "", std::nullopt},
      {"not XML", 200, "plain text, not xml", kRunning, "", std::nullopt},
      {"no such elements", 200, "<ENVELOPE><OTHER/></ENVELOPE>", kRunning, "", std::nullopt},
      {"unterminated", 200, "<RESPONSE>unterminated", kRunning, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = RawServer::Replying(RawServer::HttpReply(c.status, c.body));
    const ScopedEnv env("LIRVO_TALLY_URL", server.url());
    EXPECT_EQ(modTally::GetTallyVersion(), c.version);
    EXPECT_EQ(modTally::GetCurrentCompany(), c.company);
    EXPECT_EQ(modTally::GetCompanyList(), c.companies);
  }
}

TEST(Queries, ServerDownGivesDescriptionsAndTheFailureList) {
  const lirvo::test::RefusedPort refused;
  const ScopedEnv env("LIRVO_TALLY_URL", refused.url());
  modTally::TallyUrl.clear();
  const std::string version = modTally::GetTallyVersion();
  EXPECT_FALSE(version.empty());
  EXPECT_NE(version, kRunning);
  EXPECT_EQ(modTally::TallyUrl, modTally::DefaultAddress());
  EXPECT_FALSE(modTally::GetCurrentCompany().empty());

  const modTally::CompanyList list = modTally::GetCompanyList();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], "");
  EXPECT_THAT((*list)[1], ::testing::StartsWith("ERROR "));
  EXPECT_GT((*list)[1].size(), 6u);
  EXPECT_FALSE(modTally::TryGetCompanyList());
}

TEST(Queries, TryFormsTellAnAnswerFromAFailure) {
  auto server = RawServer::Replying(RawServer::HttpReply(200, "<X/>"));
  const ScopedEnv env("LIRVO_TALLY_URL", server.url());
  const auto version = modTally::TryGetTallyVersion();
  ASSERT_TRUE(version);
  EXPECT_EQ(*version.value, kRunning);
  const auto companies = modTally::TryGetCompanyList();
  ASSERT_TRUE(companies);
  EXPECT_TRUE(companies.value->empty());
}

TEST(Queries, WithoutOverrideTheQueriesSetTheDefaultAddress) {
  const ScopedEnv env("LIRVO_TALLY_URL", "");
  // Whether or not anything listens on 9000 here, the address is set.
  modTally::TallyUrl.clear();
  modTally::GetCurrentCompany();
  EXPECT_EQ(modTally::TallyUrl, "http://127.0.0.1:9000");
}

}  // namespace
