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

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vzc {
namespace {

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
  c.fileOpt = sub->add_option("-y,--password-file", c.file,
                              "Read the password from the first line of FILE")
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
int GatherCredentials(const CredentialOptions& c, Secret& argPassword, bool argGiven,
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
  if (!ok) {
    std::fprintf(stderr, "vereroz: %s\n", error.c_str());
    return kExitUsage;
  }
  if (directory && creds.password.Empty()) {
    creds.password.Clear();
    std::fprintf(stderr,
                 "vereroz: no password given (an empty password is refused: a directory would "
                 "take it as a bind without credentials)\n");
    return kExitUsage;
  }
  return kExitTrue;
}

int Main(std::vector<std::string> args, const ArgumentScrub& scrub) {
  PrepareConsoleOutput();

  Secret argPassword;
  bool argGiven = false;
  std::string error;
  if (!TakePasswordArgument(args, scrub, argPassword, &argGiven, &error)) {
    std::fprintf(stderr, "vereroz: %s\n", error.c_str());
    return kExitUsage;
  }

  GlobalOptions g;
  CLI::App app{
      "Finds the machines of a network and checks administrator credentials through the "
      "vereroz library, loaded the way a management console loads it.",
      "vereroz"};
  app.footer(
      "Exit codes: 0 the library answered true, 1 it answered false, 2 usage, 3 the library or "
      "one of its exports could not be loaded.");
  app.set_version_flag("--version", "vereroz " VZ_CONSOLE_VERSION);
  app.require_subcommand(1);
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

  bool walk = false;
  auto* domains = app.add_subcommand("domains", "List the domains and workgroups of the network");
  domains->add_flag("--walk", walk,
                    "Walk from the top of the whole network down to the provider's domains "
                    "(NewEnumDomains) instead of reading the provider's top level");

  std::string serversDomain;
  auto* servers = app.add_subcommand("servers", "List the servers of a domain or workgroup");
  servers->add_option("DOMAIN", serversDomain, "Domain or workgroup")->required();

  std::string remote, connection;
  CredentialOptions shareCreds;
  auto* share =
      app.add_subcommand("share-check", "Test whether credentials open a shared resource");
  share->add_option("REMOTE", remote, "The share, e.g. \\\\server\\share")->required();
  share->add_option("-c,--connection", connection,
                    "The connection to cancel afterwards (default: REMOTE)")
      ->type_name("NAME");
  AddCredentialOptions(share, shareCreds, false);

  auto* forest = app.add_subcommand("forest", "Draw the trust forest of this computer's domain");

  std::string validateDomain;
  CredentialOptions validateCreds;
  auto* validate = app.add_subcommand(
      "validate", "Check that an account exists, takes its password and is an administrator");
  validate->add_option("DOMAIN", validateDomain, "Domain name or LDAP path")->required();
  AddCredentialOptions(validate, validateCreds, true);

  std::string pathTarget;
  CredentialOptions pathCreds;
  auto* path = app.add_subcommand("path", "Print the LDAP path of a domain or directory object");
  path->add_option("DOMAIN-OR-PATH", pathTarget, "Domain name or LDAP path")->required();
  AddCredentialOptions(path, pathCreds, true);

  std::string computersTarget;
  auto* computers = app.add_subcommand(
      "computers", "List the computers directly beneath a domain or container, with addresses");
  computers->add_option("DOMAIN-OR-PATH", computersTarget, "Domain name or LDAP path")
      ->required();

  std::string containersTarget;
  bool showPaths = false;
  CredentialOptions containersCreds;
  auto* containers = app.add_subcommand(
      "containers", "Draw the organisational units and containers beneath a domain");
  containers->add_option("DOMAIN-OR-PATH", containersTarget, "Domain name or LDAP path")
      ->required();
  containers->add_flag("--paths", showPaths, "Show each object's LDAP path");
  AddCredentialOptions(containers, containersCreds, true);

  std::vector<const char*> ptrs;
  for (const std::string& a : args) ptrs.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(ptrs.size()), ptrs.data());
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? kExitTrue : kExitUsage;
  }

  auto credsFor = [&](const CredentialOptions& c, bool directory, Credentials& creds) {
    return GatherCredentials(c, argPassword, argGiven, directory, creds);
  };
  Credentials creds;
  if (*domains) return RunDomains(g, walk);
  if (*servers) return RunServers(g, serversDomain);
  if (*forest) return RunForest(g);
  if (*computers) return RunComputers(g, computersTarget);
  if (*share) {
    int rc = credsFor(shareCreds, false, creds);
    return rc != kExitTrue ? rc : RunShareCheck(g, remote, connection, creds);
  }
  if (*validate) {
    int rc = credsFor(validateCreds, true, creds);
    return rc != kExitTrue ? rc : RunValidate(g, validateDomain, creds);
  }
  if (*path) {
    int rc = credsFor(pathCreds, true, creds);
    return rc != kExitTrue ? rc : RunPath(g, pathTarget, creds);
  }
  if (*containers) {
    int rc = credsFor(containersCreds, true, creds);
    return rc != kExitTrue ? rc : RunContainers(g, containersTarget, creds, showPaths);
  }
  return kExitUsage;
}

}  // namespace
}  // namespace vzc

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(vzc::WideToUtf8(argv[i]));
  int rc = vzc::Main(std::move(args), [&](size_t index, size_t from) {
    // The UTF-8 offset of the value is the same in UTF-16 for the option
    // names before it, which are ASCII.
    wchar_t* a = argv[index];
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
    if (from < n) {
      vzc::Wipe(a + from, n - from);
      a[from] = '*';
    }
  });
  std::fflush(stdout);
  return rc;
}
#endif
