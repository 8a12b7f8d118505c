#include "updates/self_update.hpp"

#include "platform/self_replace.hpp"

namespace nuvrek {

Result<std::unique_ptr<PendingUpdate>> AppReleaseSource::check() {
  auto offer = check_feed(*update_->client, update_->settings);
  if (!offer) return fail(offer.error());
  if (!offer.value()) return std::unique_ptr<PendingUpdate>();
  return std::unique_ptr<PendingUpdate>(std::make_unique<DownloadedUpdate>(update_, std::move(**offer)));
}

Status<> DownloadedUpdate::download() {
  auto bytes = download_release(*update_->client, offer_, update_->settings);
  if (!bytes) return fail(bytes.error());
  downloaded_ = std::move(bytes.value());
  return Ok{};
}

Status<> DownloadedUpdate::install() {
  if (!downloaded_) return fail("nothing downloaded");
  const std::string bytes = std::move(*downloaded_);
  downloaded_.reset();
  if (auto verified = verify_release(bytes, offer_, update_->settings); !verified) return verified;
  if (auto program = check_program(bytes); !program) return program;
  return replace_program(update_->program, bytes);
}

}  // namespace nuvrek
