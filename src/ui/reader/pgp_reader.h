// PGP in the reader: the status line under the header, the callout that
// stands for an encrypted body, and the decoded body shown in place of the
// stored one once the plugin has read the message.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "db/types.h"

namespace lp::ui {

struct Model;
struct pgpView;

bool pgpLooksProtected(const std::vector<db::Attachment>& atts, const db::Message& msg);
// The verdict text and whether it is an alert.
std::pair<std::string, bool> describePGP(const pgpView& v);
// The styled line, or "" when the message is not PGP mail.
std::string pgpStatusLine(const Model& m, int width, const db::Message& msg);
bool pgpEncryptedUnread(const Model& m, const db::Message& msg);
std::string pgpCallout(const Model& m);
// The message to render: the decoded bodies when there are any.
db::Message pgpOverlay(const Model& m, const db::Message& msg);

}  // namespace lp::ui
