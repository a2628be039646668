// The subcommands: each loads what it needs, asks the library once, shows the
// answer, gives every list back, and answers the exit code.
#pragma once

#include <string>

#include "graph.h"
#include "secret.h"
#include "session.h"

namespace vzc {

struct Credentials {
  std::string user;
  bool userGiven = false;
  Secret password;
};

int RunDomains(const GlobalOptions& g, bool walk);
int RunServers(const GlobalOptions& g, const std::string& domain);
int RunShareCheck(const GlobalOptions& g, const std::string& remote, const std::string& connection,
                  Credentials& creds);
// How a graph is shown: a text tree (the default), Graphviz DOT, or SVG.
struct Picture {
  std::string format = "text";
  Collapse limits;
};

int RunForest(const GlobalOptions& g, const Picture& picture);
int RunValidate(const GlobalOptions& g, const std::string& domain, Credentials& creds);
int RunPath(const GlobalOptions& g, const std::string& target, Credentials& creds);
int RunComputers(const GlobalOptions& g, const std::string& target);
// Every computer beneath the target: the container walk, then the computers
// of each container, jobs calls at once; csv for comma-separated text.
int RunInventory(const GlobalOptions& g, const std::string& target, Credentials& creds, int jobs,
                 bool csv);
int RunContainers(const GlobalOptions& g, const std::string& target, Credentials& creds,
                  bool showPaths, const Picture& picture);

}  // namespace vzc
