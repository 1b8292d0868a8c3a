// A modal box laid over a layout.
#pragma once

#include <string>

namespace larkkit {

struct Overlay {
  bool Visible = false;
  std::string Title;    // drawn above the content (unless Raw)
  std::string Content;
  std::string Footer;   // drawn below the content (unless Raw)
  int Width = 0;        // cells; 0 or less lets the layout choose
  bool Raw = false;     // Content is already framed: placed as it is
};

}  // namespace larkkit
