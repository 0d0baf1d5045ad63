// modTally: the Tally XML client. The server address, the request exchange over HTTP, the import
// envelope with the element operations every request builder grows documents with, and the three
// read-only queries of the server.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace modTally {

// The server address. Starts empty; the probe, the current-company query and the console's load
// set it to DefaultAddress().
extern std::string TallyUrl;

// The address the system talks to when nothing overrides it.
inline constexpr std::string_view kDefaultUrl = "http://127.0.0.1:9000";

// kDefaultUrl, or the value of the environment variable LIRVO_TALLY_URL when it is set and not
// empty (tests and demos use it to reach a server on another port).
std::string DefaultAddress();

// `url` as it may be shown to people and kept in files: without the user name and password it
// may carry ("http://user:secret@host:9000" is shown as "http://host:9000").
std::string ShownUrl(std::string_view url);

// Failure numbers. A transport failure carries libcurl's own code (1..99); everything else uses
// one of these.
namespace FailureNumber {
inline constexpr int kHttpClient = 100;     // the HTTP client could not be created or set up
inline constexpr int kReplyTooLarge = 101;  // the reply exceeded kMaxReplyBytes
inline constexpr int kHttpStatus = 102;     // the server answered an HTTP error status or redirect
inline constexpr int kDocument = 200;       // a document operation failed (missing node, ...)
inline constexpr int kParse = 201;          // a request text is not well-formed XML
inline constexpr int kDepth = 202;          // a request nests deeper than can be formatted
inline constexpr int kEncoding = 203;       // a text is not valid in its encoding
inline constexpr int kFile = 300;           // a file could not be read or written
inline constexpr int kDatabase = 400;       // the database could not be opened or queried
inline constexpr int kValue = 401;          // a database value is missing (null) or unusable
inline constexpr int kSetting = 402;        // an environment variable holds a value not taken
}  // namespace FailureNumber

// What kind of thing failed: callers decide by this (and by the cause), never by the number.
enum class FailureKind {
  Transport,  // the exchange itself: nothing listening, connection dropped, time-out
  Http,       // the server answered an HTTP error status or a redirect
  Reply,      // what came back is not the reply asked for (not XML, a web page, a LINEERROR,
              // too large)
  File,       // a file could not be read or written
  Database,   // a database could not be opened or queried
  Value,      // a value is missing or unusable (a database value, a setting, an option)
  Cancelled,  // the caller asked the work to stop
};

// The kind a number of Lirvo's own belongs to: 102 HTTP, 101 and 2xx reply, 300 file, 400
// database, 401 and above value. (Other numbers are libcurl's, and the exchange gives their kind
// itself.)
constexpr FailureKind KindOfNumber(int number) {
  if (number == FailureNumber::kHttpStatus) {
    return FailureKind::Http;
  }
  if (number == FailureNumber::kReplyTooLarge || (number >= 200 && number < 300)) {
    return FailureKind::Reply;
  }
  if (number >= 300 && number < 400) {
    return FailureKind::File;
  }
  if (number == FailureNumber::kDatabase) {
    return FailureKind::Database;
  }
  if (number > FailureNumber::kDatabase) {
    return FailureKind::Value;
  }
  return FailureKind::Transport;
}

// The code of the system or library below a failure, kept apart from Lirvo's number.
struct FailureCause {
  enum class From { kNone, kCurl, kErrno, kHttpStatus };
  From from = From::kNone;
  long code = 0;
};

// Every failure of the documented operations: a kind, a number (libcurl's code for a transport
// failure, else one of FailureNumber: the request console shows it), the cause below it, and a
// description a user can act on.
class Failure : public std::runtime_error {
 public:
  Failure(int number, const std::string& description)
      : Failure(KindOfNumber(number), number, description) {}
  Failure(FailureKind kind, int number, const std::string& description, FailureCause cause = {})
      : std::runtime_error(description), number_(number), kind_(kind), cause_(cause) {}
  // The same failure told with more of where it happened: kind, number and cause kept.
  Failure(const Failure& failure, const std::string& description)
      : Failure(failure.kind_, failure.number_, description, failure.cause_) {}
  int number() const noexcept { return number_; }
  FailureKind kind() const noexcept { return kind_; }
  FailureCause cause() const noexcept { return cause_; }
  std::string description() const { return what(); }

 private:
  int number_;
  FailureKind kind_;
  FailureCause cause_;
};

// ---------------------------------------------------------------------------------------------
// The request exchange

// Replies larger than this are refused rather than read without bound.
inline constexpr std::size_t kMaxReplyBytes = 64u * 1024u * 1024u;
// The largest request the server (and the stand-in) accepts; larger request files are refused.
inline constexpr std::size_t kMaxRequestBytes = 16u * 1024u * 1024u;

// How long an exchange may take: to establish the connection, and in all. Running into either
// limit is a failure like any other. The two callbacks are optional and run on the exchanging
// thread while it waits.
struct ExchangeLimits {
  long connect_ms = 5'000;
  long total_ms = 120'000;
  // Asked several times a second (at least once a second while nothing arrives): true aborts the
  // exchange, which then throws a Failure saying it was cancelled.
  std::function<bool()> cancelled{};
  // Told how many seconds the exchange has taken so far, at most about four times a second.
  std::function<void(double seconds)> waiting{};
};

// The limits of the three queries: 5 s to connect, 10 s in all, or LIRVO_QUERY_TIMEOUT seconds in
// all (connecting then takes at most as long). Throws Failure (kSetting) on a value that is not a
// positive number of seconds.
ExchangeLimits QueryLimits();
// The limits of imports and of any exchange not given limits: 5 s to connect, 120 s in all, or
// LIRVO_IMPORT_TIMEOUT seconds in all.
ExchangeLimits ImportLimits();

// What goes on the wire: the request text as UTF-16LE without a byte order mark under
// "Content-Type: text/xml;charset=utf-16" (the server keeps non-ASCII text intact only so), or
// with LIRVO_TALLY_ENCODING=utf-8 the UTF-8 text unchanged under "Content-Type: text/xml".
enum class WireEncoding { kUtf16, kUtf8 };
// LIRVO_TALLY_ENCODING: unset, empty or "utf-16" is kUtf16, "utf-8" is kUtf8 (any case). Throws
// Failure (kSetting) naming the variable and its values on anything else.
WireEncoding ConfiguredWireEncoding();

// Where and how to reach the server: its address, the time limits of queries and of imports, the
// request encoding, and a flag that aborts the exchange in hand (and tells a run to stop). Every
// library call that talks to the server takes one; only the documented functions of the original
// program's callers read TallyUrl.
// The HTTP handles a server's exchanges have finished with, kept for its next ones (see Server).
class HandlePool;
std::shared_ptr<HandlePool> NewHandlePool();

struct Server {
  std::string url = std::string(kDefaultUrl);
  ExchangeLimits queries{5'000, 10'000};   // the read-only queries (lists, the masters)
  ExchangeLimits imports{5'000, 120'000};  // imports, and exports as long as one (vouchers)
  WireEncoding encoding = WireEncoding::kUtf16;
  std::function<bool()> cancelled{};
  // Shared by the server's copies: each exchange takes an idle handle, or makes one, and gives it
  // back when done. A handle made afresh for every request cost more than the request's own work
  // in the client (libcurl sets up a poller and a socket pair of its own for each).
  std::shared_ptr<HandlePool> handles = NewHandlePool();

  // The server the environment names: LIRVO_TALLY_URL, LIRVO_QUERY_TIMEOUT, LIRVO_IMPORT_TIMEOUT
  // and LIRVO_TALLY_ENCODING (see DefaultAddress, QueryLimits, ImportLimits,
  // ConfiguredWireEncoding). Throws Failure (kSetting) naming a variable whose value is not taken.
  static Server FromEnvironment();
  // The server at `url` with the limits and request encoding the environment gives, as
  // FromEnvironment: what the documented functions that post to TallyUrl talk to.
  static Server At(std::string url);
  // The limits of a query or an import, cancelled with the server's flag.
  ExchangeLimits Query() const;
  ExchangeLimits Import() const;
  bool Cancelled() const { return cancelled && cancelled(); }
};

// What came back from one exchange.
struct Reply {
  long status = 0;      // HTTP status code
  std::string headers;  // all reply headers as one text, "Name: value\r\n" each
  std::string text;     // the body decoded to UTF-8, without what XML 1.0 forbids (see encoding.h)
  std::string raw{};    // the body exactly as received
};

// Posts the UTF-8 text `*body` to `url` in the configured wire encoding with the fixed headers
// (Content-Type as above, "Connection: close", "SOAPAction" empty) on a connection of its own and
// waits for the whole reply. No body when `body` is empty-optional (the probe); an empty text stays
// empty. Throws Failure when the text is not valid UTF-8 (nothing is sent), when the exchange
// itself fails (nothing listening, connection dropped, time-out, reply too large, cancelled by
// `limits.cancelled`), or when the reply is not valid in the encoding it is marked with; an HTTP
// error status is not a failure.
Reply Exchange(const std::string& url, const std::optional<std::string_view>& body,
               const ExchangeLimits& limits = ImportLimits());
// The same exchange with `server`: its address and request encoding (the environment is not read).
Reply Exchange(const Server& server, const std::optional<std::string_view>& body,
               const ExchangeLimits& limits);
// The same with a body in pieces, sent one after another as one text: each piece UTF-8 on its own.
Reply Exchange(const Server& server, std::span<const std::string_view> body,
               const ExchangeLimits& limits);

// Posts a document: its XML as written by DocumentXml is the body.
Reply Exchange(const std::string& url, const pugi::xml_document& document);

// Reads a request file as UTF-8 text. A file with a UTF-16 or UTF-8 byte order mark, or whose XML
// declaration names its encoding (UTF-8, UTF-16, Windows-1252, ISO-8859-1, US-ASCII), is read in
// that encoding, the rest as UTF-8. A UTF-8 file comes back byte for byte; a converted one without
// the encoding named in its declaration, which no longer holds. Throws Failure (kind File) with the
// system's reason when it cannot be read or is larger than kMaxRequestBytes (checked before
// loading), and (kind Document) with line and column when it is not text in its encoding, not
// well-formed XML (a bare "&", an undefined entity, ...) or holds a document type declaration.
std::string LoadRequestFile(const std::filesystem::path& path);

// ---------------------------------------------------------------------------------------------
// Documents, the import envelope and the element operations

// Loads `text` into `document`, replacing its content. Malformed or empty text leaves the
// document empty and returns false; never throws. Whitespace-only text between elements is
// dropped.
bool LoadXml(pugi::xml_document& document, std::string_view text);

// The document's XML text: no declaration, no layout of its own.
std::string DocumentXml(const pugi::xml_document& document);
// One element's XML text, written as DocumentXml writes it within its document.
std::string NodeXml(const pugi::xml_node& node);

// The text content of a node and all its descendants, joined (the DOM's `text`).
std::string NodeText(const pugi::xml_node& node);

// `text` with &, < and > written as entities, so it can stand as XML character data; quotes are
// escaped as well so the result is also safe inside an attribute value.
std::string EscapeXml(std::string_view text);

// Appends `text` as EscapeXml writes it, with line breaks and tabs as character references as
// well, so that a value stays on one line of a request and reads back with them.
void AppendXmlText(std::string& out, std::string_view text);

// The static variable that names the company a request is for:
// <SVCURRENTCOMPANY>company</SVCURRENTCOMPANY>, the name written as AppendXmlText writes it.
std::string CompanyVariable(std::string_view company);

// The start of a one-line "Import Data" request for the report "All Masters" in `company`, up to
// and including <REQUESTDATA>; kImportRequestTail closes it. Between them go any number of
// TALLYMESSAGEs (a batch).
std::string ImportRequestHead(std::string_view company);
inline constexpr std::string_view kImportRequestTail =
    "</REQUESTDATA></IMPORTDATA></BODY></ENVELOPE>";

// A new document holding the "Import Data" envelope for the report "All Masters" in `company`,
// with an empty REQUESTDATA element. The company name is escaped as character data, so any name
// gives a well-formed envelope whose SVCURRENTCOMPANY reads back as the name.
pugi::xml_document CreateImportEnvelope(const std::string& company);

// The envelope's text before loading: ImportRequestHead and kImportRequestTail with one element a
// line, each followed by CR LF, and the request named " Import Data " as the master requests have
// always named it: seventeen lines.
std::string ImportEnvelopeText(const std::string& company);

// Sets attribute `name` of `element` to `value`, replacing an attribute of the same name.
// Throws Failure when `element` is not an element of `document`.
void AddAttribute(pugi::xml_document& document, pugi::xml_node element, const std::string& name,
                  const std::string& value);

// Appends element `name` as the last child of `parent`, holding `text` when it is not empty, and
// returns it. Throws Failure when `parent` is not a node of `document`.
pugi::xml_node AddElement(pugi::xml_document& document, pugi::xml_node parent,
                          const std::string& name, const std::string& text);

// As AddElement when `text` is not empty; otherwise appends nothing and returns a null node.
pugi::xml_node AddElementIfValue(pugi::xml_document& document, pugi::xml_node parent,
                                 const std::string& name, const std::string& text);

// ---------------------------------------------------------------------------------------------
// The queries

// The exact request texts of the two export queries (CR LF after every line).
extern const std::string kListOfAccountsRequest;
extern const std::string kListOfCompaniesRequest;

// The line the probe answers with when the reply holds no RESPONSE element.
inline constexpr std::string_view kServerRunningLine = "Tally ees 6.3 Server is Running.";

// The company list: no value when the server names no company; otherwise the names in reply
// order followed by one empty slot, or on failure {"", "ERROR " + description}.
using CompanyList = std::optional<std::vector<std::string>>;

// Each query runs under QueryLimits(); a reply with a redirect or an HTTP error status is a
// failure (kHttpStatus, kind Http: "the server at URL answered HTTP 404 Not Found"), whatever its
// body says. A LINEERROR in a query's reply is a failure (kDocument) carrying the server's words.

// Sets TallyUrl to the default address, posts an empty request and returns the text of the
// reply's first RESPONSE element, kServerRunningLine when the reply is XML without one, or the
// failure's description. A web page, an empty reply or text that is not XML is a failure
// (kDocument): not the accounting server. Never throws.
std::string GetTallyVersion();

// Builds the List of Accounts request, sets TallyUrl to the default address, posts it and returns
// the text of the first SVCURRENTCOMPANY element (empty when there is none) or the failure's
// description. A reply that is not an export's answer is a failure (see ReadExportReply in
// export_reply.h; an empty ENVELOPE names no company). Never throws.
std::string GetCurrentCompany();

// Posts the List of Companies request to the default address and returns the company list.
// Where the reply is no COMPANYNAME list (a LINEERROR such as "Could not find Report", a refusal),
// the names come from the Company collection (CompanyCollectionRequest in export_reply.h); when
// that fails too, the failure says what each request got. Never throws.
CompanyList GetCompanyList();

// How each query picks its answer out of a reply text, without judging the reply (the queries
// judge it first); a text that is not XML reads as a reply without the element looked for. These
// never throw.
std::string ReadVersionReply(std::string_view reply);
std::string ReadCurrentCompanyReply(std::string_view reply);
std::vector<std::string> ReadCompanyNames(std::string_view reply);

// Non-throwing forms that keep a failure apart from an answer. A failure that is not a Failure
// (the system ran out of memory, ...) is kHttpClient, kind Transport: never a document failure.
template <class T>
struct QueryResult {
  std::optional<T> value;                     // the answer; no value on failure
  int number = 0;                             // the failure's number
  FailureKind kind = FailureKind::Transport;  // the failure's kind
  std::string description;                    // the failure's description
  explicit operator bool() const { return value.has_value(); }
};

// The probe: the RESPONSE text or kServerRunningLine. Sets TallyUrl like GetTallyVersion.
QueryResult<std::string> TryGetTallyVersion();
// The current company (possibly empty). Sets TallyUrl like GetCurrentCompany.
QueryResult<std::string> TryGetCurrentCompany();
// The company names in reply order, without the trailing slot; an empty vector when the server
// names none.
QueryResult<std::vector<std::string>> TryGetCompanyList();

// The company names `server` has open, asked as TryGetCompanyList asks them but at the server's
// address, in its encoding, within its query limits and with its cancel flag. Throws Failure.
std::vector<std::string> ListCompanies(const Server& server);

}  // namespace modTally
