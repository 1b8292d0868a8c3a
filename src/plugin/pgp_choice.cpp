#include "plugin/pgp_choice.h"

#include <vector>

#include "base/fs.h"
#include "base/gotext.h"
#include "plugin/manager.h"
#include "plugin/safe_text.h"

namespace lp::plugin {

namespace {

bool Holds(const Permissions& p, PGPUse use) { return use == PGPUse::Read ? p.MessageRaw : p.MessageCompose; }

// It asks for nothing beyond what the user accepted (the host keeps no
// record for the developer commands: then the manifest stands).
bool Accepted(const Plugin& p) { return !p.Granted || p.Manifest.Permissions.Beyond(*p.Granted).empty(); }

}  // namespace

bool PGPCapable(const Plugin& p) { return p.Manifest.Permissions.MessageRaw || p.Manifest.Permissions.MessageCompose; }

std::string PluginPlace(const Plugin& p) {
  // Quoted, so that no folder name can pass for a folder and an id.
  return "folder " + SafeLine(Quote(BaseName(p.Dir))) + ", id " + SafeLine(p.Manifest.ID);
}

PGPChoice PGPPluginFor(const Manager* m, std::string_view chosen, PGPUse use) {
  PGPChoice out;
  if (!m) return out;
  std::vector<const Plugin*> able;
  const auto plugins = m->Plugins();
  const Plugin* waiting = nullptr;
  for (const auto& p : plugins) {
    if (!Holds(p.Manifest.Permissions, use)) continue;
    if (Accepted(p)) able.push_back(&p);
    else if (!waiting) waiting = &p;
  }
  const Plugin* pick = nullptr;
  for (const Plugin* p : able)
    if (!chosen.empty() && p->Manifest.ID == chosen) pick = p;
  if (!pick && able.size() == 1) pick = able.front();
  if (!pick) {
    out.ChoiceNeeded = able.size() > 1;
    if (able.empty() && waiting) out.Unaccepted = PluginPlace(*waiting);
    return out;
  }
  out.ID = pick->Manifest.ID;
  out.Place = PluginPlace(*pick);
  return out;
}

}  // namespace lp::plugin
