// The client's state codes by name, for test messages and logs:
// "Overlay::kSettings", "SidebarRowKind::kFolder", ...; a value outside its
// list prints as "Overlay(2)". The enums themselves are defined with their
// features (ui/panels/overlay_ids.h, ui/sidebar/sidebar_state.h,
// ui/settings/settings_model.h, ui/model/settings_screen.h,
// ui/settings/update_state.h); this header only declares them.
#pragma once

#include <iosfwd>

namespace lp::ui {

enum class Overlay : int;
enum class SidebarRowKind : int;
enum class SettingsSection : int;
enum class SettingsField : int;
enum class SettingsRequest : int;
enum class UpdatePhase : int;

std::ostream& operator<<(std::ostream& os, Overlay v);
std::ostream& operator<<(std::ostream& os, SidebarRowKind v);
std::ostream& operator<<(std::ostream& os, SettingsSection v);
std::ostream& operator<<(std::ostream& os, SettingsField v);
std::ostream& operator<<(std::ostream& os, SettingsRequest v);
std::ostream& operator<<(std::ostream& os, UpdatePhase v);

}  // namespace lp::ui
