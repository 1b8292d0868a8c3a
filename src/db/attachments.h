// The stored parts of cached messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/types.h"

namespace lp::db {

namespace internal {
struct Conn;
}

// Whether a stored part is an image shown inside the message body.
bool IsInlineImage(const Attachment& a);

// The stored parts of cached messages (attachments.cpp).
// One of the table families that the DB handle (db.h) is made of; use it
// through DB.
class AttachmentStore {
 public:
  // Calls without a line of their own fail with the common kinds only (db.h).
  Result<int64_t> SaveAttachment(int64_t messageID, const Attachment& a);
  Result<std::vector<Attachment>> GetAttachmentsMeta(int64_t messageID);
  Result<std::vector<Attachment>> GetAttachments(int64_t messageID);
  Result<std::vector<Attachment>> GetImageParts(int64_t messageID);
  // Fails with kNoRows when there is no such attachment (beside the common kinds).
  Result<std::string> GetAttachmentData(int64_t attachmentID);
  Status DeleteAttachmentsForMessage(int64_t messageID);

 protected:
  explicit AttachmentStore(internal::Conn* conn) : conn_(conn) {}
  ~AttachmentStore() = default;
  internal::Conn* conn_;  // the store's connection, owned by DB
};

}  // namespace lp::db
