/*
 * Delivers layout templates through callbacks: the built-in ones directly, the community ones from
 * a backend query. Query rows pass an own-author filter, then the parser, then the cleaning step
 * before they reach the caller. An empty optional means that there was no client or the query
 * failed, while an empty list means that no row was kept.
 */
#include "core/src/layout/layout_repository.h"
#include "core/src/common/log_domains.h"

#include <glib.h>

namespace kestrune {

LayoutRepository::LayoutRepository(std::shared_ptr<HostedBackendClient> supabaseClient)
    : supabaseClient_(std::move(supabaseClient)) {}

void LayoutRepository::fetchLayouts(std::function<void(std::vector<ControllerLayoutModel>)> done) const {
  done(ControllerLayoutCatalog::builtInLayouts());
}

void LayoutRepository::fetchCommunityLayouts(
    std::function<void(std::optional<std::vector<ControllerLayoutModel>>)> done) const {
  // Without an injected client, the shared one is looked up on each call, so a client that appears
  // later is picked up.
  auto client = supabaseClient_ ? supabaseClient_ : HostedBackend::client();
  if (!client) {
    done(std::nullopt);
    return;
  }
  BackendSelectQuery query;
  query.table = "controller_layouts";
  query.equalsColumn = "is_public";
  query.equalsValue = true;
  query.orderBy = {{"is_official", true, true}, {"downloads_count", true, true}};
  // The user's own shared templates are theirs (listed under their own templates), not another
  // account's: left out here, also one whose withdrawal the backend did not take.
  const std::optional<std::string> own = client->currentUserId();
  // own is captured by value, so rows are compared with the user who was signed in when the query
  // was sent.
  client->select(query, [own, done = std::move(done)](BackendResult<std::vector<BackendRow>> result) {
    if (!result) {
      g_log(log_domain::kLayout, G_LOG_LEVEL_WARNING, "Failed to fetch layouts from Supabase, falling back to local: %s",
            result.error.c_str());
      done(std::nullopt);
      return;
    }
    std::vector<ControllerLayoutModel> layouts;
    for (const BackendRow& row : *result.value) {
      // Counts the layouts kept so far, so skipped rows do not use up the limit.
      if (!intake::takesAnotherRow(layouts.size())) break;
      if (own) {
        // A row whose author is absent or not text cannot be matched to the user and stays in.
        const auto author = row.find("author_id");
        if (author != row.end() && author->is_string() && author->get<std::string>() == *own) continue;
      }
      auto layout = ControllerLayoutModel::fromSupabase(row);
      if (!layout) {
        g_log(log_domain::kLayout, G_LOG_LEVEL_WARNING, "Skipped a layout row that could not be read");
        continue;
      }
      layouts.push_back(cleanedCommunityLayout(std::move(*layout)));
    }
    done(std::move(layouts));
  });
}

}  // namespace kestrune
