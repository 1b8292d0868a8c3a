// What the client's model asks of the features that reach outside it:
// plugins, the AI client, inline images, the desktop's theme, browser and
// printer. The model holds one Services object; this base class is the one
// the program runs with, and tests override single functions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "ai/ai.h"
#include "browser/browser.h"
#include "config/config.h"
#include "db/types.h"
#include "tui/runtime/msg.h"
#include "ui/plugins/report_export.h"

namespace lp::ui {

struct Model;
struct MailboxSyncedMsg;

// The AI client built from the [ai] section.
using Summarizer = ai::Summarizer;

// The inline and remote image store of the reader (ui/reader/images.h).
class UiImageStore;

class Services {
 public:
  virtual ~Services() = default;

  // AI client from the configuration; none when no provider is set up.
  virtual std::shared_ptr<Summarizer> newSummarizer(const config::AIConfig& cfg) {
    auto s = ai::New(cfg);
    return s ? *s : nullptr;
  }
  // Image store for display.images.
  virtual std::shared_ptr<UiImageStore> newImageStore(const std::string& setting);
  // Desktop theme signature (the Omarchy theme's identity, read from the
  // desktop's files); "" when none.
  virtual std::string currentOmarchySignature();

  // Plugins: the event listener started by Init, and the close at exit
  // (ui/plugins/registry.cpp defines the plugin screens' own services).
  virtual tui::Cmd pluginEventListenCmd(const Model& m);
  virtual void closePlugins(Model& m);
  // The settings screen's PLUGINS section: the automatic-processing status
  // it shows and the load of the stored-annotation counts.
  virtual void refreshPluginEventStatus(Model& m);
  virtual tui::Cmd loadPluginAnnotationCountsCmd(const Model& m);
  // Plugin events for newly synced mail.
  virtual void enqueuePluginEvents(Model& m, const MailboxSyncedMsg& msg);

  // How links and exported messages reach the desktop's browser.
  browser::Launcher browser;
  // How a plugin's report is copied and printed.
  ReportExport reportExport = defaultReportExport();
};

// The services as the base class defines them (what the model is built
// with when it is given none).
std::shared_ptr<Services> placeholderServices();

}  // namespace lp::ui
