// The module's answer to each command line, in board time.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "module_fixture.hpp"

namespace bench_test {
namespace {

// The members are read through GetParam(), which cppcheck doesn't follow.
struct ReplyCase {
  // Also the test's suffix in gtest, so it has to be unique in the table, not empty, and made of
  // letters, digits or underscores only.
  const char *name;
  // cppcheck-suppress unusedStructMember
  std::vector<std::string> before;  // lines sent (and answered) first
  // cppcheck-suppress unusedStructMember
  std::string command;
  // cppcheck-suppress unusedStructMember
  std::string answer;  // echo included
};

// The leading CRLF belongs to the reply, not to the echo, so a plain `AT` with echo on comes back
// as "AT\r\n\r\nOK\r\n". The table below copies these strings while it is built at start-up, so
// they have to stay defined above it.
const std::string kOk = "\r\nOK\r\n";
// Framed like `kOk`. Where the module gives a reason, that line comes first: "link is not
// valid\r\n", then this.
const std::string kError = "\r\nERROR\r\n";
// The longest password the module takes; a row below appends one more 'p' to reach the refused 65.
// The parentheses matter: with braces this would be a string of two characters, code 64 and 'p'.
const std::string kPassword64 = std::string(64, 'p');

// Sends `command` and expects the echo followed by `reply`.
ReplyCase echoed(const char *name, std::vector<std::string> before, const std::string &command,
                 const std::string &reply) {
  // The echo is the whole command with its own CRLF, so "AT+CWMODE?\r\n" with the reply
  // "+CWMODE:3\r\n" + `kOk` expects all three pieces in a row. Rows that run with echo off can't
  // use this helper and spell out their answer in braces.
  return {name, std::move(before), command, command + reply};
}

// The module starts in mode 2, which already has the soft access point; mode 3 adds the station,
// so the change is a real one and not answered with "no change".
const std::vector<std::string> kSoftApMode = {"AT+CWMODE=3\r\n"};
// Multiple links have to be on before a server can start: with `kSoftApMode` alone,
// "AT+CIPSERVER=1,4000" is refused.
const std::vector<std::string> kMux = {"AT+CWMODE=3\r\n", "AT+CIPMUX=1\r\n"};
// The order counts. The answers to these lines are not checked, so a set-up line that failed would
// only show as a wrong answer to the row's own command.
const std::vector<std::string> kServer = {"AT+CWMODE=3\r\n", "AT+CIPMUX=1\r\n", "AT+CIPSERVER=1,4000\r\n"};

// Each row runs on a fresh module, so it relies on nothing but its own `before` lines and the
// start-up state. Limits are mostly tested at their edge: 64 and 65 password bytes, channels 13
// and 14. The send rows also fix the order of the checks: with link 0 unconnected, "0,4" gets
// "link is not valid", but lengths 0 and 2049 get a plain ERROR, so the length is judged before
// the connection. In the soft access point query, the trailing "4,0" are the station limit and
// hidden flag used when the command leaves them out.
const std::vector<ReplyCase> kReplies = {
    // The firmware's own sequence, in its order.
    echoed("SetsBothModes", {}, "AT+CWMODE=3\r\n", kOk),
    echoed("AllowsMultipleLinks", kSoftApMode, "AT+CIPMUX=1\r\n", kOk),
    echoed("SetsAnOpenSoftAp", kMux, "AT+CWSAP=\"VAVI_RURA\",\"\",5,0\r\n", kOk),
    echoed("StartsTheServer", kMux, "AT+CIPSERVER=1,4000\r\n", kOk),
    echoed("ReportsBothInterfaces", kServer, "AT+CIFSR\r\n",
           "+CIFSR:APIP,\"192.168.4.1\"\r\n+CIFSR:APMAC,\"1a:fe:34:a1:b2:c3\"\r\n"
           "+CIFSR:STAIP,\"0.0.0.0\"\r\n+CIFSR:STAMAC,\"18:fe:34:a1:b2:c3\"\r\n" + kOk),
    echoed("RefusesToSendOnAnUnconnectedLink", kServer, "AT+CIPSEND=0,4\r\n", "link is not valid\r\n" + kError),

    // Basics and parser.
    echoed("AnswersAt", {}, "AT\r\n", kOk),
    echoed("TakesEchoOff", {}, "ATE0\r\n", kOk),
    {"StaysQuietWithEchoOff", {"ATE0\r\n"}, "AT\r\n", kOk},
    {"TakesEchoOnUnechoed", {"ATE0\r\n"}, "ATE1\r\n", kOk},
    echoed("EchoesAgainAfterAte1", {"ATE0\r\n", "ATE1\r\n"}, "AT\r\n", kOk),
    echoed("GivesItsVersion", {}, "AT+GMR\r\n", "AT version:0.21.0.0\r\nSDK version:0.9.5\r\n" + kOk),
    echoed("RefusesLowerCaseAt", {}, "at\r\n", kError),
    echoed("RefusesAnUnknownCommand", {}, "AT+FAKE\r\n", kError),
    echoed("RefusesALineWithoutAt", {}, "hello\r\n", kError),
    echoed("RefusesAnEmptyLine", {}, "\r\n", kError),
    echoed("SkipsBytesBeforeTheHead", {}, "2048AT\r\n", kOk),
    echoed("RefusesAnUnknownBasicCommand", {}, "ATX\r\n", kError),
    // A known name followed by what its syntax does not take is another name.
    echoed("RefusesANameThatRunsOnPastAKnownOne", {}, "AT+CWMODEX=3\r\n", kError),
    echoed("RefusesABareExtendedHead", {}, "AT+\r\n", kError),
    echoed("RefusesAQueryOfABasicCommand", {}, "AT+GMR?\r\n", kError),
    echoed("RefusesAnArgumentToRestart", {}, "AT+RST=1\r\n", kError),
    echoed("RefusesMoreAfterEchoOff", {}, "ATE0X\r\n", kError),
    echoed("RefusesALineOverTheLimit", {}, "AT+CWMODE=3" + std::string(1000, ' ') + "\r\n", kError),

    // Wi-Fi mode.
    echoed("SaysNoChangeForTheSameMode", {}, "AT+CWMODE=2\r\n", "no change\r\n" + kOk),
    echoed("TellsTheMode", kSoftApMode, "AT+CWMODE?\r\n", "+CWMODE:3\r\n" + kOk),
    echoed("TellsTheModeRange", {}, "AT+CWMODE=?\r\n", "+CWMODE:(1-3)\r\n" + kOk),
    echoed("RefusesModeZero", {}, "AT+CWMODE=0\r\n", kError),
    echoed("RefusesModeFour", {}, "AT+CWMODE=4\r\n", kError),
    echoed("RefusesAModeThatIsNoNumber", {}, "AT+CWMODE=x\r\n", kError),
    echoed("RefusesAModeWithoutValue", {}, "AT+CWMODE\r\n", kError),

    // Multiple connections.
    echoed("TellsTheLinkMode", kMux, "AT+CIPMUX?\r\n", "+CIPMUX:1\r\n" + kOk),
    echoed("RefusesLinkModeTwo", {}, "AT+CIPMUX=2\r\n", kError),
    echoed("KeepsMultipleLinksWhileTheServerRuns", kServer, "AT+CIPMUX=0\r\n", kError),
    echoed("GoesBackToOneLinkWithoutServer", kMux, "AT+CIPMUX=0\r\n", kOk),

    // Soft access point.
    echoed("RefusesSoftApSettingsInStationMode", {"AT+CWMODE=1\r\n"}, "AT+CWSAP=\"VAVI_RURA\",\"\",5,0\r\n",
           kError),
    echoed("TakesSoftApSettingsInSoftApMode", {}, "AT+CWSAP=\"VAVI_RURA\",\"\",5,0\r\n", kOk),
    echoed("RefusesWep", kSoftApMode, "AT+CWSAP=\"VAVI_RURA\",\"secret12\",5,1\r\n", kError),
    echoed("RefusesAShortWpaPassword", kSoftApMode, "AT+CWSAP=\"VAVI_RURA\",\"1234567\",5,3\r\n", kError),
    echoed("TakesAnEightByteWpaPassword", kSoftApMode, "AT+CWSAP=\"VAVI_RURA\",\"12345678\",5,3\r\n", kOk),
    echoed("TakesASixtyFourBytePassword", kSoftApMode, R"(AT+CWSAP="VAVI_RURA",")" + kPassword64 + "\",5,4\r\n",
           kOk),
    echoed("RefusesASixtyFiveBytePassword", kSoftApMode,
           R"(AT+CWSAP="VAVI_RURA",")" + kPassword64 + "p\",5,2\r\n", kError),
    echoed("RefusesAnEmptyWpaPassword", kSoftApMode, "AT+CWSAP=\"VAVI_RURA\",\"\",5,2\r\n", kError),
    echoed("RefusesEncryptionFive", kSoftApMode, "AT+CWSAP=\"VAVI_RURA\",\"\",5,5\r\n", kError),
    echoed("RefusesChannelZero", kSoftApMode, "AT+CWSAP=\"VAVI_RURA\",\"\",0,0\r\n", kError),
    echoed("TakesChannelThirteen", kSoftApMode, "AT+CWSAP=\"VAVI_RURA\",\"\",13,0\r\n", kOk),
    echoed("RefusesChannelFourteen", kSoftApMode, "AT+CWSAP=\"VAVI_RURA\",\"\",14,0\r\n", kError),
    echoed("RefusesAnEmptyName", kSoftApMode, "AT+CWSAP=\"\",\"\",5,0\r\n", kError),
    echoed("RefusesANameOverThirtyTwoBytes", kSoftApMode, "AT+CWSAP=\"" + std::string(33, 'n') + "\",\"\",5,0\r\n",
           kError),
    echoed("RefusesAnUnquotedName", kSoftApMode, "AT+CWSAP=VAVI_RURA,\"\",5,0\r\n", kError),
    echoed("RefusesAnUnclosedQuote", kSoftApMode, "AT+CWSAP=\"VAVI_RURA,\"\",5,0\r\n", kError),
    echoed("RefusesMissingParameters", kSoftApMode, "AT+CWSAP=\"VAVI_RURA\",\"\",5\r\n", kError),
    echoed("TakesStationLimitAndHidden", kSoftApMode, "AT+CWSAP=\"VAVI_RURA\",\"\",5,0,2,1\r\n", kOk),
    echoed("RefusesHiddenTwo", kSoftApMode, "AT+CWSAP=\"VAVI_RURA\",\"\",5,0,2,2\r\n", kError),
    echoed("TellsTheSoftApSettings", {"AT+CWSAP=\"VAVI_RURA\",\"\",5,0\r\n"}, "AT+CWSAP?\r\n",
           "+CWSAP:\"VAVI_RURA\",\"\",5,0,4,0\r\n" + kOk),
    echoed("TakesAnEscapedQuoteInTheName", kSoftApMode, "AT+CWSAP=\"a\\\"b\",\"\",5,0\r\n", kOk),

    // Server.
    echoed("RefusesAServerWithOneLink", kSoftApMode, "AT+CIPSERVER=1,4000\r\n", kError),
    echoed("SaysNoChangeToASecondServer", kServer, "AT+CIPSERVER=1,4000\r\n", "no change\r\n" + kOk),
    echoed("StopsTheServer", kServer, "AT+CIPSERVER=0\r\n", kOk),
    echoed("RefusesPortZero", kMux, "AT+CIPSERVER=1,0\r\n", kError),
    echoed("RefusesAPortOver65535", kMux, "AT+CIPSERVER=1,65536\r\n", kError),
    echoed("RefusesServerModeTwo", kMux, "AT+CIPSERVER=2\r\n", kError),

    // Addresses per mode.
    echoed("ReportsTheSoftApAlone", {}, "AT+CIFSR\r\n",
           "+CIFSR:APIP,\"192.168.4.1\"\r\n+CIFSR:APMAC,\"1a:fe:34:a1:b2:c3\"\r\n" + kOk),
    echoed("ReportsTheStationAlone", {"AT+CWMODE=1\r\n"}, "AT+CIFSR\r\n",
           "+CIFSR:STAIP,\"0.0.0.0\"\r\n+CIFSR:STAMAC,\"18:fe:34:a1:b2:c3\"\r\n" + kOk),

    // Sending.
    echoed("RefusesLinkFive", kServer, "AT+CIPSEND=5,4\r\n", kError),
    echoed("RefusesAnEmptySend", kServer, "AT+CIPSEND=0,0\r\n", kError),
    echoed("RefusesASendOver2048Bytes", kServer, "AT+CIPSEND=0,2049\r\n", kError),
    echoed("RefusesASendWithoutLink", kServer, "AT+CIPSEND=4\r\n", kError),
    echoed("RefusesASingleLinkSendWithoutConnection", {}, "AT+CIPSEND=4\r\n", "link is not valid\r\n" + kError),
    echoed("RefusesToCloseAnUnconnectedLink", kServer, "AT+CIPCLOSE=0\r\n", "link is not valid\r\n" + kError),
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `ReplyCase`. Without it a failing row would be printed as raw bytes.
void PrintTo(const ReplyCase &row, std::ostream *os) { *os << row.name; }

// `ModuleTest` is a plain gtest fixture, so the parameter interface is mixed in here to supply
// `GetParam()`. The module is built with default options for every row.
class Replies : public ModuleTest, public ::testing::WithParamInterface<ReplyCase> {};

// Booting first lets the start-up output pass: `say()` returns only bytes received after its own
// call, so none of that output ends up in the compared answer.
TEST_P(Replies, AreTheModulesOwn) {
  boot();
  say_all(GetParam().before);
  // The match is exact over the whole time the line takes to send plus `kSettle`, so extra output
  // in that window fails too. A mismatch does not end the test, and the check below still runs.
  EXPECT_EQ(say(GetParam().command), GetParam().answer);
  // Whatever came before, the module still takes commands.
  say("ATE1\r\n");
  // The echo is expected here even after a row that ended in "ATE0", which is why "ATE1" goes
  // first; without it such a row would get `kOk` alone.
  EXPECT_EQ(say("AT\r\n"), "AT\r\n" + kOk);
}

// Names each test after its row instead of its index, as in
// "Commands/Replies.AreTheModulesOwn/AnswersAt", so adding or moving rows doesn't rename the
// others.
INSTANTIATE_TEST_SUITE_P(Commands, Replies, ::testing::ValuesIn(kReplies),
                         [](const ::testing::TestParamInfo<ReplyCase> &row) { return std::string(row.param.name); });

}  // namespace
}  // namespace bench_test
