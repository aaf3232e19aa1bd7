// The plug-in's entry from the host, and its one way out.
#include "shell/host_services.h"

const HostTable* HostCallTable = nullptr;

namespace {
// Thrown by PluginExit and caught only in PluginEntry: unwinds every frame of
// the plug-in (and of any host operation it was inside) back to the host.
struct PluginExitSignal {};
}  // namespace

void PluginExit() { throw PluginExitSignal{}; }

int PluginEntry(const HostTable* table, int argc, char** argv) {
  (void)argc;
  (void)argv;
  if (table == nullptr) return 0;
  for (int slot : kHostSlotsUsed)
    if (table->entry[slot] == nullptr) return 0;
  HostCallTable = table;
  try {
    // PluginMain is wired in here once the shell lands.
  } catch (const PluginExitSignal&) {
  }
  HostCallTable = nullptr;
  return 0;
}
