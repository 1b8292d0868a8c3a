// The screens' side of stored annotations: the one-line note on what a run
// did to them, and the body of the stored-annotations view (overlay 26):
// why the message is where it is and what each plugin said about it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "plugin/metadata.h"
#include "ui/panels/manager_chrome.h"

namespace lp::ui {

struct Model;

// What happened to a run's annotations ("" when an ignored run returned none).
std::string annotationNote(const plugin::MessageMetadataResult& r);

// The plugin groups of the viewed message: the distinct plugin ids of its
// cached annotations, in cache order (ascending ids).
std::vector<std::string> annotationGroups(const Model& m);
bool hasAnnotationGroups(const Model& m);

// The view's lines at a width, and the index of each group's header line.
std::pair<std::vector<std::string>, std::vector<int>> annotationLines(const Model& m, int width,
                                                                      const ManagerChrome& chrome);

}  // namespace lp::ui
