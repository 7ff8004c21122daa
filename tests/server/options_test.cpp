// The options table: what the command line sets, what it refuses, and a manual page that
// describes exactly the options there are, with the defaults the table has.
#include "server/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace taluvo::server {
namespace {

// Puts the program name in front as argv[0], as parse_options reads a C-style argc/argv; the
// pointers taken from `args` stay valid because the vector is not changed after the loop and lives
// until the call returns.
ParseResult parse(std::vector<std::string> args, ServerOptions& o, std::string& message) {
  args.insert(args.begin(), "taluvo-server");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parse_options(static_cast<int>(argv.size()), argv.data(), o, message);
}

TEST(Options, EachOptionSetsItsSettingAndBadValuesAreRefused) {
  ServerOptions o;
  std::string message;
  // The seed is the largest unsigned 64-bit value written out, so the parser has to accept the
  // full range; --web-host comes twice, in both spellings, and both values are kept in order;
  // --watcher-idle-ms must still parse even though no field is checked for it.
  ASSERT_EQ(parse({"--host", "0.0.0.0", "--port=0", "--bots", "9", "--seed", "18446744073709551615",
                   "--web-port", "8080", "--web-host", "a.example", "--web-host=b.example",
                   "--hello-timeout-ms", "86400000", "--watcher-idle-ms", "5", "--rounds", "3"},
                  o, message),
            ParseResult::Run)
      << message;
  EXPECT_EQ(o.host, "0.0.0.0");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.bots, 9);
  EXPECT_EQ(o.seed, UINT64_MAX);
  EXPECT_EQ(o.web_port, 8080);
  EXPECT_EQ(o.web_hosts, (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(o.hello_timeout_ms, 86'400'000);
  EXPECT_EQ(o.rounds, 3);

  // Out of range, not a number, a leading space, a missing value, an unknown name, an empty value
  // in either spelling, a bare word without dashes, a zero rate and a number in exponent form:
  // each one must give Error.
  const std::vector<std::string> bad[] = {
      {"--bots", "10"},      {"--port", "65536"}, {"--port", "x"},  {"--rounds", "0"},
      {"--seed", "-1"},      {"--port", " 5"},    {"--port"},       {"--nope", "1"},
      {"--web-dir", ""},     {"--log="},          {"port", "5000"}, {"--lines-per-second", "0"},
      {"--web-port", "1e3"},
  };
  for (const auto& args : bad) {
    // A fresh options object for each case, so that nothing a case set before it failed can carry
    // over into the next case.
    ServerOptions fresh;
    message.clear();
    EXPECT_EQ(parse(args, fresh, message), ParseResult::Error) << args[0];
    // The message has to name the option that was refused; for "--log=" only the part before '='
    // is searched for, and for "port" the bare word is.
    EXPECT_NE(message.find(args[0].substr(0, args[0].find('='))), std::string::npos) << message;
  }
  ServerOptions h;
  // -h gives Help even after options that are valid.
  EXPECT_EQ(parse({"--port", "1", "-h"}, h, message), ParseResult::Help);
}

TEST(Options, UsageAndManualPageDescribeTheTableWithItsDefaults) {
  std::ifstream in(TALUVO_SERVER_MAN_PAGE);
  std::stringstream all;
  all << in.rdbuf();
  // A manual page writes a hyphen as "\-"; turning those back into '-' lets the option regex and
  // the ".BI --name" searches below match.
  std::string page = std::regex_replace(all.str(), std::regex(R"(\\-)"), "-");
  ASSERT_FALSE(page.empty());

  // Every option in the page is one of the table's, and the other way round.
  std::set<std::string> in_page;
  std::smatch m;
  // Each search goes on from the suffix of the previous match, so every "--word" in the page is
  // collected, duplicates included, into the set.
  for (std::string rest = page; std::regex_search(rest, m, std::regex(R"(--[a-z][a-z-]*)"));
       rest = m.suffix()) {
    in_page.insert(m.str());
  }
  // The page is expected to list --help as well as every entry of the table.
  std::set<std::string> in_table = {"--help"};
  std::string text = usage();
  for (const OptionSpec& spec : option_table()) {
    in_table.insert(std::string(spec.name));
    // The usage text has to show each option followed by a space and its value placeholder.
    EXPECT_NE(text.find(std::string(spec.name) + " " + std::string(spec.value)), std::string::npos)
        << spec.name;
  }
  EXPECT_EQ(in_page, in_table);

  // Each option's paragraph gives the default the table has.
  for (const OptionSpec& spec : option_table()) {
    std::string d = option_default(spec);
    // A table entry whose default text is empty has no default to look for.
    if (d.empty()) continue;
    std::size_t at = page.find(".BI " + std::string(spec.name) + " ");
    ASSERT_NE(at, std::string::npos) << spec.name;
    // The paragraph runs from the option's ".BI" line to the next "\n.TP"; when there is none, the
    // length is npos minus `at` and substr takes the rest of the page.
    std::string paragraph = page.substr(at, page.find("\n.TP", at) - at);
    EXPECT_NE(paragraph.find("default " + d), std::string::npos)
        << spec.name << " has the default " << d << " in the table:\n"
        << paragraph;
    // The usage text carries the same default inside parentheses.
    EXPECT_NE(text.find("(default " + d + ")"), std::string::npos) << spec.name;
  }
}

}  // namespace
}  // namespace taluvo::server
