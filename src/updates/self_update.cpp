/*
 * Carries a release from the feed to the disk: check() makes a DownloadedUpdate from a newer
 * offer, download() fills it with verified bytes, and install() uses them up, so the calls run in
 * that order.
 */
#include "updates/self_update.hpp"

#include "platform/self_replace.hpp"

namespace nuvrek {

Result<std::unique_ptr<PendingUpdate>> AppReleaseSource::check() {
  // Each pass begins by clearing away a new program that an earlier pass was killed writing.
  update_->self_replace->remove_leftovers(update_->program);
  NUVREK_TRY(offer, check_feed(*update_->client, update_->settings));
  // No newer release is a success that holds a null pointer, not an error.
  if (!offer) return std::unique_ptr<PendingUpdate>();
  return std::unique_ptr<PendingUpdate>(std::make_unique<DownloadedUpdate>(update_, std::move(*offer)));
}

Status<> DownloadedUpdate::download() {
  NUVREK_TRY(bytes, download_release(*update_->client, offer_, update_->settings));
  downloaded_ = std::move(bytes);
  return Ok{};
}

Status<> DownloadedUpdate::install() {
  if (!downloaded_) return fail("nothing downloaded");
  // Emptied before the checks: an install that fails needs a new download() first.
  const std::string bytes = std::move(*downloaded_);
  downloaded_.reset();
  if (auto verified = verify_release(bytes, offer_, update_->settings); !verified) return verified;
  if (auto program = update_->self_replace->check_program(bytes); !program) return program;
  return update_->self_replace->replace_program(update_->program, bytes);
}

}  // namespace nuvrek
