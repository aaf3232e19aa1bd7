// The plug-in's entry from the host, and its one way out.
#include "plugin/screens/find.h"
#include "plugin/settings/settings.h"
#include "call_table/host_services.h"
#include "plugin/shell/keys.h"
#include "plugin/shell/plugin.h"
#include "plugin/store/entries.h"

const HostTable* HostCallTable = nullptr;

namespace {
// Thrown by PluginExit and caught only in PluginEntry: unwinds every frame of
// the plug-in (and of any host operation it was inside) back to the host.
struct PluginExitSignal {};

// Every module back to its freshly loaded state, so a host may run the
// plug-in again in the same process.
void ResetModules() {
  ResetPlugin();
  ResetKeys();
  ResetSettings();
  ResetEntryStore();
  ResetFind();
}
}  // namespace

void PluginExit() { throw PluginExitSignal{}; }

int PluginEntry(const HostTable* table, int argc, char** argv) {
  if (table == nullptr) return 0;
  for (int slot : kHostSlotsUsed)
    if (table->entry[slot] == nullptr) return 0;
  HostCallTable = table;
  ResetModules();
  try {
    PluginMain(argc, argv);
  } catch (const PluginExitSignal&) {
  }
  HostCallTable = nullptr;
  return 0;
}
