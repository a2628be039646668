// vereroz: the command-line console of the vereroz library.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CLI/CLI.hpp"
#include "commands.h"
#include "os.h"
#include "secret.h"
#include "session.h"
#include "text.h"
#include "usage.h"
#include "vzversion.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vzc {
namespace {

// The parser writes into these fields through references taken at registration, so the struct must
// stay at the same address until parsing is over. The option pointers belong to the CLI::App and
// tell, through count(), whether an option was typed at all.
struct CredentialOptions {
  std::string user;
  bool prompt = false;
  std::string file;
  std::string passwordPlaceholder;  // the real value was taken out before parsing
  CLI::Option* userOpt = nullptr;
  CLI::Option* promptOpt = nullptr;
  CLI::Option* fileOpt = nullptr;
  CLI::Option* passOpt = nullptr;
};

void AddCredentialOptions(CLI::App* sub, CredentialOptions& c, bool userRequired) {
  c.userOpt = sub->add_option("-u,--user", c.user,
                              userRequired ? "Account to bind with, as user@domain"
                                           : "Account for the connection (default: the current "
                                             "user)")
                  ->type_name("USER");
  if (userRequired) c.userOpt->required();
  c.promptOpt = sub->add_flag("-W,--prompt", c.prompt,
                              "Ask for the password without echo (the default when no password "
                              "is given; reads one line when standard input is not a terminal)");
  c.fileOpt =
      sub->add_option("-y,--password-file", c.file, "Read the password from the first line of FILE")
          ->type_name("FILE");
  c.passOpt = sub->add_option("-w,--password", c.passwordPlaceholder,
                              "The password on the command line (for scripts: others on this "
                              "machine may see it)")
                  ->type_name("PASS");
  c.promptOpt->excludes(c.fileOpt)->excludes(c.passOpt);
  c.fileOpt->excludes(c.passOpt)->excludes(c.promptOpt);
  c.passOpt->excludes(c.promptOpt)->excludes(c.fileOpt);
}

// Fills creds from the options; answers kExitTrue or kExitUsage after a
// message. A directory command always needs a password, and an empty one is
// refused: a directory takes an empty password as a bind without credentials.
int GatherCredentials(const GlobalOptions& g, const std::string& command,
                      const CredentialOptions& c, Secret& argPassword, bool argGiven,
                      bool directory, Credentials& creds) {
  creds.user = c.user;
  creds.userGiven = c.userOpt->count() > 0;
  PasswordSource source = PasswordSource::None;
  if (argGiven)
    source = PasswordSource::Argument;
  else if (c.fileOpt->count() > 0)
    source = PasswordSource::File;
  else if (c.prompt || directory || creds.userGiven)
    source = PasswordSource::Prompt;

  std::string error;
  bool ok = true;
  if (source == PasswordSource::Argument)
    creds.password.TakeFrom(argPassword);
  else
    ok = ReadPassword(source, c.file, c.user, creds.password, &error);
  if (!ok) return RefuseUsage(g, error, command);
  if (directory && creds.password.Empty()) {
    creds.password.Clear();
    return RefuseUsage(g,
                       "no password given (an empty password is refused: a directory would take "
                       "it as a bind without credentials)",
                       command);
  }
  return kExitTrue;
}

// The values of every option and the subcommands they belong to.
struct CommandLine {
  GlobalOptions g;
  bool walk = false;
  std::string serversDomain;
  std::string remote, connection;
  CredentialOptions shareCreds;
  std::string validateDomain;
  CredentialOptions validateCreds;
  std::string pathTarget;
  CredentialOptions pathCreds;
  std::string computersTarget;
  bool subtree = false;
  int jobs = 8;
  std::string computersFormat = "text";
  CLI::Option* jobsOpt = nullptr;
  CLI::Option* computersFormatOpt = nullptr;
  CredentialOptions computersCreds;
  std::string containersTarget;
  bool showPaths = false;
  CredentialOptions containersCreds;
  Picture forestPicture;
  Picture containersPicture;

  // Owned by the CLI::App and set by DefineSubcommands. They must not be used after the app is
  // gone, and they are null before that call.
  CLI::App* domains = nullptr;
  CLI::App* servers = nullptr;
  CLI::App* share = nullptr;
  CLI::App* forest = nullptr;
  CLI::App* validate = nullptr;
  CLI::App* path = nullptr;
  CLI::App* computers = nullptr;
  CLI::App* containers = nullptr;
};

// Every subcommand, in the order of the help.
std::vector<CLI::App*> Subcommands(const CommandLine& c) {
  return {c.domains, c.servers, c.share, c.forest, c.validate, c.path, c.computers, c.containers};
}

// Must run before DefineSubcommands: a subcommand inherits the fallthrough setting from its parent
// at the moment it is added.
void DefineGlobalOptions(CLI::App& app, GlobalOptions& g) {
  app.footer(
      "Exit codes: 0 the library answered true, 1 it answered false, 2 usage, 3 the library or "
      "one of its exports could not be loaded.");
  app.set_version_flag("--version", "vereroz " VZ_VERSION_TEXT);
  // Exactly one subcommand is needed, which lets Dispatch test them one after another.
  app.require_subcommand(1);
  // Options a subcommand does not know are passed up to the app, so "domains --json" works as well
  // as "--json domains".
  app.fallthrough();
  app.add_flag("--json", g.json, "One JSON document on standard output");
  app.add_flag("--trace", g.trace, "Print the library's event-log records to standard error");
  app.add_flag("--ascii", g.ascii, "Draw trees with ASCII characters");
  app.add_option("--network", g.network,
                 "Run on the simulated network described by FILE or FOLDER (e.g. "
                 "examples/default)")
      ->type_name("FILE-OR-FOLDER");
  app.add_option("--library", g.library,
                 "The library file to load (default: the one next to this program)")
      ->type_name("PATH");
}

// The forest picture gets the format option alone. The container picture also gets the limits that
// ContainerDot uses to collapse large trees.
void AddPictureOptions(CLI::App* sub, Picture& p, bool collapses) {
  sub->add_option("--format", p.format,
                  "text (a tree, the default), dot (Graphviz DOT) or svg (drawn by Graphviz's "
                  "dot program, which must be on PATH)")
      ->check(CLI::IsMember({"text", "dot", "svg"}))
      ->type_name("FORMAT");
  if (!collapses) return;
  // Set before parsing, because an option that is not typed leaves its variable as it stands. The
  // help texts below repeat 8 and 50, so the numbers must change together.
  p.limits = {8, 50};
  sub->add_option("--max-depth", p.limits.maxDepth,
                  "In a picture, levels deeper than N are drawn as one node saying how many "
                  "objects they hold (0: no limit; default 8)")
      ->type_name("N");
  sub->add_option("--max-width", p.limits.maxWidth,
                  "In a picture, siblings past the first N are drawn as one node saying how many "
                  "there are (0: no limit; default 50)")
      ->type_name("N");
}

void DefineSubcommands(CLI::App& app, CommandLine& c) {
  c.domains = app.add_subcommand("domains", "List the domains and workgroups of the network");
  c.domains->add_flag("--walk", c.walk,
                      "Walk from the top of the whole network down to the provider's domains "
                      "(NewEnumDomains) instead of reading the provider's top level");

  c.servers = app.add_subcommand("servers", "List the servers of a domain or workgroup");
  c.servers->add_option("DOMAIN", c.serversDomain, "Domain or workgroup")->required();

  c.share = app.add_subcommand("share-check", "Test whether credentials open a shared resource");
  c.share->add_option("REMOTE", c.remote, "The share, e.g. \\\\server\\share")->required();
  c.share
      ->add_option("-c,--connection", c.connection,
                   "The connection to cancel afterwards (default: REMOTE)")
      ->type_name("NAME");
  AddCredentialOptions(c.share, c.shareCreds, false);

  c.forest = app.add_subcommand("forest", "Draw the trust forest of this computer's domain");
  c.forest->footer(
      "In a picture each domain shows its DNS and NetBIOS names; tree roots have a double "
      "border, this computer's domain is filled; grey lines join a domain to its parent in the "
      "forest; dashed blue arrows are direct trusts, from the trusting domain to the trusted "
      "one; domains outside the forest stand apart. "
      "On Linux the live backend takes this computer's domain from VZ_PLATFORM_DOMAIN, else the "
      "Kerberos default realm, else the resolver's first search domain, and reads its trusts "
      "from that domain's directory as the process's own Kerberos identity (kinit).");
  AddPictureOptions(c.forest, c.forestPicture, false);

  c.validate = app.add_subcommand(
      "validate", "Check that an account exists, takes its password and is an administrator");
  c.validate->add_option("DOMAIN", c.validateDomain, "Domain name or LDAP path")->required();
  AddCredentialOptions(c.validate, c.validateCreds, true);

  c.path = app.add_subcommand("path", "Print the LDAP path of a domain or directory object");
  c.path->add_option("DOMAIN-OR-PATH", c.pathTarget, "Domain name or LDAP path")->required();
  AddCredentialOptions(c.path, c.pathCreds, true);

  c.computers = app.add_subcommand(
      "computers", "List the computers directly beneath a domain or container, with addresses");
  c.computers->add_option("DOMAIN-OR-PATH", c.computersTarget, "Domain name or LDAP path")
      ->required();
  c.computers->add_flag("--subtree", c.subtree,
                        "Every computer beneath it: each container of the walk is asked (needs "
                        "--user and a password, as containers does)");
  c.jobsOpt = c.computers
                  ->add_option("--jobs", c.jobs,
                               "With --subtree: containers asked at once "
                               "(1 to 64, default 8)")
                  ->type_name("N")
                  ->check(CLI::Range(1, 64));
  c.computersFormatOpt =
      c.computers->add_option("--format", c.computersFormat, "With --subtree: text or csv")
          ->type_name("FORMAT")
          ->check(CLI::IsMember({"text", "csv"}));
  AddCredentialOptions(c.computers, c.computersCreds, false);

  c.containers = app.add_subcommand(
      "containers", "Draw the organisational units and containers beneath a domain");
  c.containers->add_option("DOMAIN-OR-PATH", c.containersTarget, "Domain name or LDAP path")
      ->required();
  c.containers->add_flag("--paths", c.showPaths, "Show each object's LDAP path");
  AddPictureOptions(c.containers, c.containersPicture, true);
  AddCredentialOptions(c.containers, c.containersCreds, true);

  // The parser lets the global options through to the top after a
  // subcommand. The line starts with a word: tools that read the option list
  // from the help take the lines that start with an option.
  for (CLI::App* sub : Subcommands(c)) {
    std::string own = sub->get_footer();
    sub->footer(own + (own.empty() ? "" : "\n") +
                "Global options, also after the subcommand: --network FILE-OR-FOLDER, --json, "
                "--trace, --ascii, --library PATH (see vereroz --help).");
  }
}

// A share's name: two backslashes, the server, then the share and any path
// beneath it, no part empty (one trailing backslash allowed). Anything else would reach the
// platform as some other name ("no such share" for "server\share"); a server alone names no share
// to check.
bool WellFormedRemote(std::string remote) {
  if (remote.size() < 3 || remote.compare(0, 2, "\\\\") != 0) return false;
  if (remote.back() == '\\') remote.pop_back();
  size_t start = 2, parts = 0;
  for (;;) {
    size_t end = remote.find('\\', start);
    if (end == start || start == remote.size()) return false;
    ++parts;
    if (end == std::string::npos) return parts >= 2;
    start = end + 1;
  }
}

// The subcommand parsed that takes a password, or null.
const CLI::App* PasswordCommand(const CommandLine& c) {
  for (const CLI::App* sub : {c.share, c.validate, c.path, c.containers, c.computers})
    if (sub->parsed()) return sub;
  return nullptr;
}

const CLI::App* ParsedCommand(const CommandLine& c) {
  for (const CLI::App* sub : Subcommands(c))
    if (sub->parsed()) return sub;
  return nullptr;
}

// Runs the chosen subcommand, its credentials gathered first.
int Dispatch(const CommandLine& c, Secret& argPassword, bool argGiven) {
  const GlobalOptions& g = c.g;
  auto credsFor = [&](const CredentialOptions& o, bool directory, Credentials& creds) {
    const CLI::App* sub = PasswordCommand(c);
    return GatherCredentials(g, sub != nullptr ? sub->get_name() : std::string(), o, argPassword,
                             argGiven, directory, creds);
  };
  Credentials creds;
  if (*c.domains) return RunDomains(g, c.walk);
  if (*c.servers) return RunServers(g, c.serversDomain);
  if ((c.forestPicture.format != "text" || c.containersPicture.format != "text") && g.json)
    return RefuseUsage(g, "--json and --format dot|svg cannot be combined",
                       *c.forest ? "forest" : "containers");
  if (*c.forest) return RunForest(g, c.forestPicture);
  if (*c.computers && !c.subtree) {
    const CredentialOptions& o = c.computersCreds;
    bool credentials = o.userOpt->count() + o.promptOpt->count() + o.fileOpt->count() +
                           o.passOpt->count() + (argGiven ? 1 : 0) >
                       0;
    if (credentials || c.jobsOpt->count() > 0 || c.computersFormatOpt->count() > 0)
      return RefuseUsage(g,
                         "computers: --user, the password options, --jobs and --format are "
                         "taken only with --subtree",
                         "computers");
    return RunComputers(g, c.computersTarget);
  }
  if (*c.computers) {
    if (c.computersCreds.userOpt->count() == 0)
      return RefuseUsage(g, "computers: --subtree needs --user", "computers");
    if (g.json && c.computersFormatOpt->count() > 0)
      return RefuseUsage(g, "--json and --format cannot be combined", "computers");
    int rc = credsFor(c.computersCreds, true, creds);
    return rc != kExitTrue
               ? rc
               : RunInventory(g, c.computersTarget, creds, c.jobs, c.computersFormat == "csv");
  }
  if (*c.share) {
    if (!WellFormedRemote(c.remote)) {
      // Not shown: a mistyped command line may hold a password there.
      return RefuseUsage(g,
                         "share-check: REMOTE is not a share's name: give it as \\\\server\\share "
                         "(two backslashes, the server, one backslash, the share)",
                         "share-check");
    }
    int rc = credsFor(c.shareCreds, false, creds);
    return rc != kExitTrue ? rc : RunShareCheck(g, c.remote, c.connection, creds);
  }
  if (*c.validate) {
    int rc = credsFor(c.validateCreds, true, creds);
    return rc != kExitTrue ? rc : RunValidate(g, c.validateDomain, creds);
  }
  if (*c.path) {
    int rc = credsFor(c.pathCreds, true, creds);
    return rc != kExitTrue ? rc : RunPath(g, c.pathTarget, creds);
  }
  if (*c.containers) {
    int rc = credsFor(c.containersCreds, true, creds);
    return rc != kExitTrue
               ? rc
               : RunContainers(g, c.containersTarget, creds, c.showPaths, c.containersPicture);
  }
  return kExitUsage;
}

// The refusals whose text shows what was typed: arguments not expected, and
// values an option cannot take.
const char* ShowsArguments(const CLI::ParseError& e) {
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) return "unexpected arguments";
  if (dynamic_cast<const CLI::ConversionError*>(&e) != nullptr ||
      dynamic_cast<const CLI::ValidationError*>(&e) != nullptr)
    return "a value that an option does not take";
  return nullptr;
}

// No subcommand was recognised: what stands in its place. Only a word in the
// subcommand's own place is shown; one after an unknown option may be that
// option's value, so of the option only its name is shown.
int RefuseWithoutSubcommand(const CLI::App& app, const CommandLine& c, const GlobalOptions& g,
                            const CLI::ParseError& e) {
  std::vector<std::string> names;
  std::string list;
  for (const CLI::App* sub : Subcommands(c)) {
    names.push_back(sub->get_name());
    list += (list.empty() ? "" : ", ") + sub->get_name();
  }
  bool positionalOnly = false;
  for (const std::string& word : app.remaining()) {
    if (word == "--" && !positionalOnly) {
      positionalOnly = true;
      continue;
    }
    if (!positionalOnly && word.size() > 1 && word[0] == '-') {
      std::string name = word[1] == '-' ? word.substr(0, word.find('=')) : word.substr(0, 2);
      return RefuseUsage(g, "unknown option '" + EscapeControls(name) +
                                "' before the subcommand; the global options: --network, "
                                "--json, --trace, --ascii, --library");
    }
    std::string nearest = NearestName(word, names);
    return RefuseUsage(g, "unknown subcommand '" + EscapeControls(word) + "'" +
                              (nearest.empty() ? "" : " (did you mean '" + nearest + "'?)") +
                              "; the subcommands: " + list);
  }
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr)
    return RefuseUsage(g, "a subcommand is required; the subcommands: " + list);
  return RefuseUsage(g, e.what());
}

// What the parser refused, said as it says it, except that a command taking a
// password never shows what was typed: it may be the password, typed without
// its option.
int RefuseCommandLine(const CLI::App& app, const CommandLine& c, const CLI::ParseError& e,
                      bool asksJson) {
  if (e.get_exit_code() == 0) {  // --help, --version
    app.exit(e);
    return kExitTrue;
  }
  // The parse may have stopped before the flag's own value was set, or
  // before it reached the flag.
  GlobalOptions g = c.g;
  g.json = g.json || asksJson || app.get_option("--json")->count() > 0;
  const CLI::App* sub = PasswordCommand(c);
  const char* what = ShowsArguments(e);
  if (sub != nullptr && what != nullptr)
    return RefuseUsage(g,
                       sub->get_name() + ": " + what +
                           ", not shown (one may be a password: give it with -W, -y FILE or "
                           "-w PASS)",
                       sub->get_name());
  sub = ParsedCommand(c);
  if (sub == nullptr) return RefuseWithoutSubcommand(app, c, g, e);
  return RefuseUsage(g, sub->get_name() + ": " + e.what(), sub->get_name());
}

int Main(std::vector<std::string> args, const ArgumentScrub& scrub) {
  PrepareConsoleOutput();

  Secret argPassword;
  bool argGiven = false;
  std::string error;
  CommandLine c;
  if (!TakePasswordArgument(args, scrub, argPassword, &argGiven, &error)) {
    c.g.json = AsksJson(args);
    return RefuseUsage(c.g, error);
  }
  const bool asksJson = AsksJson(args);  // the password's words taken out

  CLI::App app{
      "Finds the machines of a network and checks administrator credentials through the "
      "vereroz library, loaded the way a management console loads it.",
      "vereroz"};
  DefineGlobalOptions(app, c.g);
  DefineSubcommands(app, c);

  std::vector<const char*> ptrs;
  for (const std::string& a : args) ptrs.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(ptrs.size()), ptrs.data());
  } catch (const CLI::ParseError& e) {
    return RefuseCommandLine(app, c, e, asksJson);
  }
  return Dispatch(c, argPassword, argGiven);
}

}  // namespace
}  // namespace vzc

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  // One argument in, one out, in the same order, so an index into args is also an index into argv
  // for the scrubber below.
  for (int i = 0; i < argc; ++i) args.push_back(vzc::WideToUtf8(argv[i]));
  int rc = vzc::Main(std::move(args), [&](size_t index, size_t from) {
    // The UTF-8 offset of the value is the same in UTF-16 for the option
    // names before it, which are ASCII.
    wchar_t* a = argv[index];
    // Overwrites in place up to the terminator and keeps the length: with from 11,
    // "--password=abc" becomes "--password=***".
    for (size_t i = from; a[i] != 0; ++i) a[i] = L'*';
  });
  std::fflush(stdout);
  return rc;
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  int rc = vzc::Main(std::move(args), [&](size_t index, size_t from) {
    // What others see of this process's command line.
    char* a = argv[index];
    size_t n = std::strlen(a);
    // An empty value has from equal to n, as in "--password=" where both are 11. Writing the star
    // there would overwrite the terminating zero.
    if (from < n) {
      vzc::Wipe(a + from, n - from);
      // Written after Wipe, which covers this byte as well and would erase the star if it ran
      // second.
      a[from] = '*';
    }
  });
  std::fflush(stdout);
  return rc;
}
#endif
