// lirvo sync end to end against tally-standin: the whole of sales-20k.mdb, rows refused locally
// and by the server, runs killed or interrupted in the middle and run again, and the progress
// shown on a terminal and on a pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <optional>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <lirvo/books/judge.h>
#include <lirvo/sqlite.h>

#include "fault_proxy.h"
#include "lirvo_command.h"
#include "reader_frames.h"
#include "standin_process.h"
#include "standin_store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lirvo::test::CommandResult;
using lirvo::test::Data;
using lirvo::test::FaultProxy;
using lirvo::test::Frame;
using lirvo::test::RawServer;
using lirvo::test::StandinProcess;
using lirvo::test::StandinStore;
using ::testing::HasSubstr;
using Parts = std::vector<std::string>;

constexpr const char* kCompany = lirvo::test::kStandinCompany;

// Under the address sanitizer the whole of sales-20k takes about a minute: the first 5,000 rows
// stand for it there.
#ifdef __SANITIZE_ADDRESS__
constexpr long kRows = 5000;
constexpr std::size_t kLedgers = 1845, kItems = 3157;
constexpr long kStoppedRows = 2000;
#else
constexpr long kRows = 20000;
constexpr std::size_t kLedgers = 2004, kItems = 4910;
constexpr long kStoppedRows = 4000;
#endif

// A fresh folder per test, removed afterwards.
class SyncTest : public ::testing::Test {
 protected:
  const lirvo::test::TempDir folder_{"lirvo-sync"};
  const fs::path dir_ = folder_.path();
};

CommandResult Sync(const std::string& url, const std::string& args) {
  return lirvo::test::Lirvo(url, "sync " + args);
}

// The VoucherIDs of the sales the journal holds as accepted.
std::set<std::string> JournalAccepted(const fs::path& journal) {
  const lirvo::sqlite::Database db(journal.string(), true);
  lirvo::sqlite::Statement query =
      db.Prepare("SELECT key FROM fed_entries WHERE kind = 'sales' AND outcome = 'accepted'");
  std::set<std::string> ids;
  while (query.Step()) {
    ids.insert(query.Text(0));
  }
  return ids;
}

std::set<std::string> StoredIds(const StandinStore& store) {
  std::set<std::string> ids;
  for (const auto& voucher : store.Vouchers(kCompany)) {
    ids.insert(voucher.remote_id);
  }
  return ids;
}

// An import of the ledger `name` (escaped) under `parent` with `action`, accepted by the server at
// `url`.
void PostLedger(const std::string& url, const std::string& name, const std::string& parent,
                const std::string& action) {
  const std::string request =
      modTally::ImportRequestHead(kCompany) + "<TALLYMESSAGE><LEDGER NAME=\"" + name +
      "\" ACTION=\"" + action + "\"><NAME.LIST><NAME>" + name + "</NAME></NAME.LIST><PARENT>" +
      parent + "</PARENT></LEDGER></TALLYMESSAGE>" + std::string(modTally::kImportRequestTail);
  EXPECT_FALSE(lirvo::books::IsRejection(modTally::Exchange(url, request))) << request;
}

// `lirvo ARGUMENTS` against `url` on its own thread, through a shell that first writes its
// process id to `pid_file` and then becomes lirvo.
std::future<CommandResult> Started(const fs::path& pid_file, const std::string& url,
                                   const std::string& arguments) {
  return std::async(std::launch::async, [=] {
    return lirvo::test::RunCommand("echo $$ >" + pid_file.string() + "; exec env LIRVO_TALLY_URL=" +
                                   url + " " LIRVO_CLI_PATH " " + arguments);
  });
}

// Through a proxy that tells whether a request was sent while another was in hand: a batch is
// posted while the next is built, but the books are read back only once it is answered.
TEST_F(SyncTest, SalesTwentyThousandArriveOnceWithTheirMastersAndARerunSendsNothing) {
  const std::string data = (dir_ / "store.db").string();
  StandinProcess standin(LIRVO_STANDIN_PATH, {"--data", data});
  const FaultProxy proxy(standin.url(), FaultProxy::Kind::kImport, FaultProxy::Mode::kForward);
  const std::string args = "--db " + Data("sales-20k.mdb") + " --journal " +
                           (dir_ / "journal.sqlite").string() + " --limit " + std::to_string(kRows);
  const CommandResult first = Sync(proxy.url(), args);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_EQ(proxy.overlapped(), 0);

  const StandinStore store(data);
  const auto vouchers = store.Vouchers(kCompany);
  ASSERT_EQ(vouchers.size(), static_cast<std::size_t>(kRows));
  for (const auto& voucher : vouchers) {
    // Ledger lines and the inventory line's allocation carry the balance.
    double balance = 0;
    for (const auto& entry : voucher.entries) {
      balance += entry.kind == "inventory" ? 0 : std::stod(entry.amount);
    }
    ASSERT_LT(std::fabs(balance), 0.005) << voucher.remote_id;
  }
  for (const auto& [kind, count] : {std::pair<const char*, std::size_t>{"UNIT", 10},
                                    {"LEDGER", kLedgers},
                                    {"STOCKITEM", kItems}}) {
    EXPECT_EQ(store.Masters(kCompany, kind).size(), count) << kind;
  }
  EXPECT_EQ(JournalAccepted(dir_ / "journal.sqlite"), StoredIds(store));

  const CommandResult again = Sync(standin.url(), args);
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_THAT(again.out, HasSubstr(std::to_string(kRows) + " already in the books as in the"));
  EXPECT_THAT(again.out, HasSubstr("Requests: 0 import requests"));
  EXPECT_EQ(store.CountVouchers(kCompany), kRows);
}

// Rows refused locally are named on stdout and in the report, the others sent; a dry run posts
// nothing but says the same. On a terminal (through script(1)) the progress line is rewritten
// after a carriage return; on a pipe every line ends in a line feed alone.
TEST_F(SyncTest, BadRowsAreRefusedLocallyAndReportedAndProgressSuitsTheOutput) {
  for (const std::string how : {"dry", "terminal", "pipe"}) {
    SCOPED_TRACE(how);
    const bool dry = how == "dry", terminal = how == "terminal";
    const std::string data = (dir_ / (how + ".db")).string();
    const fs::path report = dir_ / (how + ".csv");
    StandinProcess standin(LIRVO_STANDIN_PATH, {"--data", data});
    const std::string sync = "LIRVO_TALLY_URL=" + standin.url() + " " LIRVO_CLI_PATH " sync --db " +
                             Data("bad-rows.mdb") + " --journal " + (dir_ / how).string() +
                             " --report " + report.string() + (dry ? " --dry-run" : "");
    const CommandResult run = lirvo::test::RunCommand(
        terminal ? "script -qec '" + sync + "' /dev/null </dev/null" : "{ " + sync + " 2>&1; }");
    EXPECT_EQ(run.exit_code, 3) << run.out;
    EXPECT_THAT(run.out, HasSubstr(dry ? "16 to send, 4 rejected" : "16 sent, 4 rejected"));
    EXPECT_THAT(run.out, HasSubstr("Rejected: row 4 (VoucherID \"BR-004\"): voucher BR-004, "
                                   "Party: the voucher names no party"));
    std::string csv = lirvo::test::ReadFile(report);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = csv.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(csv.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 5u) << csv;
    EXPECT_EQ(lines[0], "VoucherID,row,reason");
    std::sort(lines.begin() + 1, lines.end());
    EXPECT_THAT(lines[1], HasSubstr("BR-004,4,\"voucher BR-004, Party: "));
    EXPECT_THAT(lines[2], HasSubstr("BR-009,9,\"voucher BR-009, line 1, Amount: "));
    EXPECT_THAT(lines[3], HasSubstr("BR-013,13,\"voucher BR-013, Date: "));
    EXPECT_THAT(lines[4], HasSubstr("BR-017,17,\"voucher BR-017, line 1, Quantity: "));
    const StandinStore store(data);
    EXPECT_EQ(store.CountVouchers(kCompany) + (dry ? store.CountMasters(kCompany) : 0),
              dry ? 0 : 16);
    EXPECT_THAT(run.out,
                HasSubstr((terminal ? "\r" : "\n") +
                          std::string(dry ? "checking rows" : "sending vouchers") + ": 20 of 20"));
    EXPECT_EQ(run.out.find('\r') != std::string::npos, terminal) << run.out;
  }
}

// --db reads SalesMst alone: the file's other tables are not the source layout's, even when one
// is named as a layout table is (Ledgers here, with SalesMst's columns). A second row with a
// VoucherID is refused, naming the first. A reader in place of lirvo-mdb-reader gives a file no
// fixture is.
TEST_F(SyncTest, TheDatabasesOtherTablesAreLeftAloneAndASecondRowWithAVoucherIdIsRefused) {
  std::vector<std::optional<std::string>> header{"3"};
  for (const char* column : {"VoucherID", "VoucherDate", "RefNo", "PartyName", "SalesLedger",
                             "TaxAc", "ItemName", "Unit", "Qty", "Rate", "Amount", "TaxPer"}) {
    header.insert(header.end(), {column, std::nullopt});
  }
  std::string rows = Frame('H', header);
  for (const char* id : {"D-1", "D-2", "D-1"}) {
    rows += Frame('R', {id, "20160401", "R", "Anand Hardware", "Sales @ 4%", "Output VAT @ 4%",
                        "Cable Tie", "Nos", "2", "10", "20", "4"});
  }
  lirvo::test::WriteFile(dir_ / "rows", rows + Frame('D', {}));
  lirvo::test::WriteFile(dir_ / "tables", Frame('T', {"Ledgers", "SalesMst"}) + Frame('D', {}));
  const fs::path reader = dir_ / "reader.sh";
  lirvo::test::WriteFile(reader, "#!/bin/sh\ncat \"" + dir_.string() + "/$1\"\n");
  fs::permissions(reader, fs::perms::owner_all);
  setenv("LIRVO_MDB_READER", reader.c_str(), 1);
  StandinProcess standin(LIRVO_STANDIN_PATH);
  const CommandResult run = Sync(standin.url(), "--db " + Data("three-rows.mdb") + " --journal " +
                                                    (dir_ / "journal").string() + " --dry-run");
  unsetenv("LIRVO_MDB_READER");
  EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("2 to send, 1 rejected"));
  EXPECT_THAT(run.out, HasSubstr("Rejected: row 3 (VoucherID \"D-1\"): its VoucherID \"D-1\" is "
                                 "also on SalesMst row 1"));
  EXPECT_THAT(run.out, HasSubstr("ledgers: 3 in the source"));  // those the rows name
}

// A masters list that is not a list (a web page, a refusal, an empty envelope) or a company the
// server does not have stops the run before anything is sent, naming what came back: read as "the
// company holds no masters", it would have the existing ledger created again under another group.
TEST_F(SyncTest, AMastersListThatIsNotAListStopsTheRunBeforeAnythingIsSent) {
  const std::string data = (dir_ / "store.db").string();
  StandinProcess standin(LIRVO_STANDIN_PATH, {"--data", data});
  PostLedger(standin.url(), "Chandra &amp; Sons", "Sundry Creditors", "Create");
  const struct {
    const char* name;
    std::string accounts;  // the raw reply to List of Accounts; empty: the stand-in's
    const char* company;
    Parts says;
  } cases[] = {
      {"a web page",
       RawServer::HttpReply(200, "<!DOCTYPE html><html><body>Gateway</body></html>", "text/html"),
       kCompany,
       Parts{"cannot read the Unit masters of \"Demo Trading Co\" from",
             "an HTML page (\"<!DOCTYPE html>"}},
      {"an XHTML page", RawServer::HttpReply(200, "<?xml version=\"1.0\"?><html><p>Hi</p></html>"),
       kCompany, Parts{"an HTML page (\"<?xml version="}},
      {"a refusal",
       RawServer::HttpReply(200, "<RESPONSE>Unknown Request, cannot be processed</RESPONSE>"),
       kCompany, Parts{"the server answered \"Unknown Request, cannot be processed\""}},
      {"an empty envelope", RawServer::HttpReply(200, "<ENVELOPE></ENVELOPE>"), kCompany,
       Parts{"an ENVELOPE with nothing in it"}},
      {"another company's list",
       RawServer::HttpReply(200, "<ENVELOPE><SVCURRENTCOMPANY>Beta</SVCURRENTCOMPANY></ENVELOPE>"),
       kCompany, Parts{"the reply is for the company \"Beta\", not \"Demo Trading Co\""}},
      {"an unknown company", "", "Gamma Ltd",
       Parts{"Could not set 'SVCurrentCompany' to 'Gamma Ltd'", "`lirvo companies`"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultProxy proxy(standin.url(), FaultProxy::Kind::kAccountsList,
                     c.accounts.empty() ? FaultProxy::Mode::kForward : FaultProxy::Mode::kReply,
                     "LirvoUnit", c.accounts);
    const CommandResult run =
        Sync(proxy.url(), "--db " + Data("SampleData.mdb") + " --company \"" + c.company +
                              "\" --journal " + (dir_ / "journal.sqlite").string());
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    for (const std::string& says : c.says) {
      EXPECT_THAT(run.err, HasSubstr(says));
    }
    for (const std::string& request : proxy.requests()) {
      EXPECT_THAT(lirvo::test::BodyText(request), ::testing::Not(HasSubstr("Import Data")));
    }
    const auto ledger = StandinStore(data).Master(kCompany, "LEDGER", "Chandra & Sons");
    ASSERT_TRUE(ledger.has_value());
    EXPECT_EQ(ledger->parent, "Sundry Creditors");
  }
  EXPECT_EQ(StandinStore(data).CountMasters(kCompany), 1);
}

// A run stopped in the middle (lirvo killed, the server killed and restarted, Ctrl-C) and run
// again leaves every voucher in the books once, and the journal agrees with them.
TEST_F(SyncTest, ARunStoppedInTheMiddleCompletesWhenRunAgain) {
  enum class Stop { kKillLirvo, kKillServer, kInterrupt };
  for (const Stop stop : {Stop::kKillLirvo, Stop::kKillServer, Stop::kInterrupt}) {
    SCOPED_TRACE(static_cast<int>(stop));
    const fs::path case_dir = dir_ / std::to_string(static_cast<int>(stop));
    fs::create_directories(case_dir);
    const std::string data = (case_dir / "store.db").string();
    const fs::path journal = case_dir / "journal.sqlite";
    std::optional<StandinProcess> standin;
    standin.emplace(LIRVO_STANDIN_PATH, std::vector<std::string>{"--data", data});
    const std::string url = standin->url();
    // kStoppedRows rows in batches of 50, stopped after the first quarter of the vouchers.
    const std::string args = "--db " + Data("sales-20k.mdb") + " --journal " + journal.string() +
                             " --batch 50 --limit " + std::to_string(kStoppedRows);
    {
      const fs::path pid_file = case_dir / "pid";
      auto running = Started(pid_file, url, "sync " + args);
      const auto deadline = Clock::now() + std::chrono::seconds(60);
      while (!fs::exists(data) || StandinStore(data).CountVouchers(kCompany) < kStoppedRows / 4) {
        ASSERT_LT(Clock::now(), deadline) << "the sync never got a quarter of the way";
        poll(nullptr, 0, 5);
      }
      const pid_t pid = std::stoi(lirvo::test::ReadFile(pid_file));
      if (stop == Stop::kKillLirvo) {
        kill(pid, SIGKILL);
        EXPECT_EQ(running.get().exit_code, -1);  // ended by a signal
      } else if (stop == Stop::kKillServer) {
        standin->Stop(SIGKILL);
        const CommandResult stopped = running.get();
        EXPECT_EQ(stopped.exit_code, 1);
        EXPECT_THAT(stopped.err, HasSubstr("the sync stopped: the import of"));
        EXPECT_THAT(stopped.err, HasSubstr("nothing after it was sent"));
        EXPECT_THAT(stopped.out, HasSubstr(" 0 rejected, 0 held otherwise"));  // no row blamed
        const std::string port = std::to_string(standin->port());
        standin.reset();
        standin.emplace(LIRVO_STANDIN_PATH,
                        std::vector<std::string>{"--data", data, "--port", port});
        ASSERT_EQ(standin->url(), url);
      } else {
        kill(pid, SIGINT);
        const CommandResult interrupted = running.get();
        EXPECT_EQ(interrupted.exit_code, 130);
        EXPECT_THAT(interrupted.out, HasSubstr("Interrupted: what was acknowledged is in the "
                                               "journal; run it again to go on."));
      }
    }
    const CommandResult again = Sync(url, args);
    ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
    // It resumed: what went before the stop was found in the books.
    EXPECT_THAT(again.out, ::testing::Not(HasSubstr(" 0 already in the books as in the source")));
    const StandinStore store(data);
    EXPECT_EQ(store.CountVouchers(kCompany), kStoppedRows);
    EXPECT_EQ(JournalAccepted(journal), StoredIds(store));
    EXPECT_EQ(JournalAccepted(journal).size(), static_cast<std::size_t>(kStoppedRows));
  }
}

// Through a proxy that answers every import (or only those holding A2 or A3) as a broken or unusual
// server would. A stated shortfall or IGNORED is a rejection found by halving; a reply that is not
// an import reply, a closed connection or a time-out stops the run after one retry, blaming no
// row, and sends nothing after it (A3, posted a row at a time). A re-run once the server behaves
// puts every row in the books.
TEST_F(SyncTest, AServerThatDoesNotAccountForEveryObjectIsNeverTakenAsAcceptance) {
  using Mode = FaultProxy::Mode;
  const struct {
    const char* name;
    Mode mode;
    const char* marker;
    int status;
    Parts out, err;
    int faulted = 0;  // requests answered by the fault, when it must be exactly so many
    const char* more = "";
    long stored = -1;  // vouchers in the books after the run, when it must be so many
  } cases[] = {
      {"IGNORED", Mode::kIgnored, "", 3,
       Parts{"sales: 3 in the source, 0 already in the books as in the source, 0 sent, 3 rejected",
             "Rejected: SalesMst row 1 (\"Nos\"): the server says it already holds unit \"Nos\" "
             "(SalesMst row 1) and left it alone (IGNORED 1)",
             "Rejected: row 1 (VoucherID \"A1\"): it names the ledger \"Party One\", which the "
             "books do not hold"},
       Parts{}},
      {"one short", Mode::kShortCount, "REMOTEID=\"A3\"", 3,
       Parts{"sales: 3 in the source, 0 already in the books as in the source, 2 sent, 1 rejected",
             "Rejected: row 3 (VoucherID \"A3\"): the server's counters account for 0 of the 1"},
       Parts{}},
      {"an HTML page", Mode::kReply, "", 1, Parts{"Requests: 2 import requests sent"},
       Parts{"the sync stopped: the import of",
             "with something that is not an import reply (an HTML "
             "page) (tried twice); nothing after it was sent"},
       2},
      {"connection closed", Mode::kClose, "", 1, Parts{"Requests: 2 import requests sent"},
       Parts{"failed: cannot exchange a request with", "(tried twice); nothing after it was sent"},
       2},
      {"connection closed at A2", Mode::kClose, "REMOTEID=\"A2\"", 1, Parts{},
       Parts{"the import of voucher \"A2\"", "nothing after it was sent"}, 2, " --batch 1", 1},
      {"never answered", Mode::kNever, "", 1, Parts{"Requests: 2 import requests sent"},
       Parts{"waiting 1 s for the server's reply", "imed out", "(tried twice)"}, 2},
  };
  const std::string kWebPage = RawServer::HttpReply(
      200, "<!DOCTYPE html><html><head><title>Welcome</title></head><body>It works!</body></html>",
      "text/html");
  const lirvo::test::ScopedEnv timeout("LIRVO_IMPORT_TIMEOUT", "1.5");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path case_dir = dir_ / std::to_string(&c - cases);
    fs::create_directories(case_dir);
    const std::string data = (case_dir / "store.db").string();
    StandinProcess standin(LIRVO_STANDIN_PATH, {"--data", data});
    FaultProxy proxy(standin.url(), FaultProxy::Kind::kImport, c.mode, c.marker, kWebPage);
    const std::string args = "--db " + Data("three-rows.mdb") + " --journal " +
                             (case_dir / "journal.sqlite").string() + c.more;
    const auto started = Clock::now();
    const CommandResult run = Sync(proxy.url(), args);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(run.exit_code, c.status) << run.out << run.err;
    for (const std::string& part : c.out) {
      EXPECT_THAT(run.out, HasSubstr(part));
    }
    for (const std::string& part : c.err) {
      EXPECT_THAT(run.err, HasSubstr(part));
    }
    if (c.faulted > 0) {
      EXPECT_EQ(proxy.faulted(), c.faulted);
    }
    if (c.stored >= 0) {
      EXPECT_EQ(StandinStore(data).CountVouchers(kCompany), c.stored);
    }

    proxy.set_mode(Mode::kForward);
    const CommandResult again = Sync(proxy.url(), args);
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_EQ(StandinStore(data).CountVouchers(kCompany), 3);
  }
}

// Ctrl-C while an import hangs ends the run at once (exit 130); a missing database is reported
// at once while the pre-flight's queries hang.
TEST_F(SyncTest, AnInterruptOrALocalFailureDoesNotWaitForAHangingServer) {
  StandinProcess standin(LIRVO_STANDIN_PATH);
  for (const bool interrupt : {true, false}) {
    SCOPED_TRACE(interrupt ? "interrupt" : "missing database");
    FaultProxy proxy(standin.url(),
                     interrupt ? FaultProxy::Kind::kImport : FaultProxy::Kind::kAccountsList,
                     FaultProxy::Mode::kNever);
    const fs::path pid_file = dir_ / "pid";
    fs::remove(pid_file);
    const lirvo::test::ScopedEnv limit("LIRVO_QUERY_TIMEOUT", "30");
    auto running = Started(pid_file, proxy.url(),
                           "sync --company '" + std::string(kCompany) + "' --db " +
                               (interrupt ? Data("three-rows.mdb") : (dir_ / "none.mdb").string()) +
                               " --journal " + (dir_ / "journal.sqlite").string());
    auto started = Clock::now();
    if (interrupt) {
      const auto deadline = started + std::chrono::seconds(30);
      while (proxy.faulted() == 0 && Clock::now() < deadline) {
        poll(nullptr, 0, 5);
      }
      ASSERT_GT(proxy.faulted(), 0) << "no import reached the proxy";
      started = Clock::now();
      kill(std::stoi(lirvo::test::ReadFile(pid_file)), SIGINT);
    }
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(2500));
    const CommandResult run = running.get();
    EXPECT_EQ(run.exit_code, interrupt ? 130 : 1) << run.out << run.err;
    EXPECT_THAT(interrupt ? run.out : run.err, HasSubstr(interrupt ? "Interrupted" : "none.mdb"));
  }
}

// Runs that cannot work say why, what to do, and send nothing, without a count of none: another
// run holds the journal, no folder for a journal, a journal that is not one or is a folder, a
// database that is not there or has no SalesMst, a bad address.
TEST_F(SyncTest, ARunThatCannotWorkSaysWhyAndSendsNothing) {
  StandinProcess standin(LIRVO_STANDIN_PATH);
  const fs::path journal = dir_ / "journal.sqlite";
  const std::string db = " --db " + Data("three-rows.mdb");
  const std::string mine = db + " --journal " + journal.string();
  lirvo::test::WriteFile(dir_ / "junk.sqlite", std::string(4096, 'x'));
  const int held = ::open((journal.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ASSERT_EQ(::write(held, "4242", 4), 4);
  const struct {
    std::string command;
    int exit_code;
    std::string says;
  } cases[] = {
      {"sync" + mine, 1, "is in use by another run (process 4242); wait for it to end"},
      {"env -u HOME -u XDG_STATE_HOME " LIRVO_CLI_PATH " sync" + db, 1, "give --journal FILE"},
      {"sync" + db + " --journal " + (dir_ / "junk.sqlite").string(), 1,
       "away (or give another --journal) and run again: a fresh journal is safe"},
      {"sync --source access:" + Data("three-rows.mdb") + " --journal " +
           (dir_ / "junk.sqlite").string(),
       1, "a fresh journal is safe"},
      {"sync" + db + " --journal " + dir_.string(), 1,
       "is a folder; give --journal a file's name, such as " +
           (dir_ / "sync-journal.sqlite").string()},
      {"sync --db " + (dir_ / "none.mdb").string() + " --journal " + (dir_ / "j2").string(), 1,
       "none.mdb"},
      {"sync --db " + Data("no-salesmst.mdb") + " --journal " + (dir_ / "j2").string(), 1,
       "no-salesmst.mdb has no table SalesMst: --db reads the sales from it"},
      {"env LIRVO_TALLY_URL=127.0.0.1:abc " LIRVO_CLI_PATH " sync" + db + " --journal " +
           (dir_ / "j3").string(),
       1, "(the address is LIRVO_TALLY_URL's: set it to a URL such as http://127.0.0.1:9000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const CommandResult run =
        c.command.starts_with("env ")
            ? lirvo::test::RunCommand("LIRVO_TALLY_URL=" + standin.url() + " " + c.command)
            : lirvo::test::Lirvo(standin.url(), c.command);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.says));
    EXPECT_THAT(run.out, ::testing::AllOf(::testing::Not(HasSubstr("Vouchers:")),
                                          ::testing::Not(HasSubstr("Requests:"))));
  }
  ::close(held);
  // The lock went with its holder. A password in the address is neither shown nor kept.
  const std::string with_password =
      "http://clerk:s3cret@127.0.0.1:" + std::to_string(standin.port());
  const CommandResult after = Sync(with_password, mine);
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_THAT(after.out, HasSubstr("3 sent"));
  EXPECT_THAT(after.out + after.err, ::testing::Not(HasSubstr("s3cret")));
  EXPECT_THAT(after.out, HasSubstr(" at http://127.0.0.1:"));
  EXPECT_EQ(lirvo::test::ReadFile(journal).find("s3cret"), std::string::npos);
}

}  // namespace
