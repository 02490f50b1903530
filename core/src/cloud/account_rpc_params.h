#pragma once
// The inputs of the account operations and the parameter objects of the account's backend functions.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrune {

struct EmailAuthParams {
  std::string email;
  std::string password;
  std::optional<std::string> displayName;
};

struct VerifyEmailOtpParams {
  std::string email;
  std::string code;
  std::optional<std::string> displayName;
};

struct ResetPasswordWithOtpParams {
  std::string email;
  std::string code;
  std::string newPassword;
};

// Parameters of rpc_upsert_user_profile. The card background is always sent, null when unset (the
// backend keeps the stored card for a null); the other fields only when they are set.
struct UpsertUserProfileRpcParams {
  std::optional<std::string> displayName;
  std::optional<std::string> avatarUrl;
  std::optional<std::string> bannerUrl;
  std::optional<std::string> cardBackgroundId;
  std::optional<std::string> lastPlatform;

  nlohmann::ordered_json toJson() const;
  bool operator==(const UpsertUserProfileRpcParams&) const = default;
};

struct AddUserProfileBackgroundRpcParams {
  std::string title;
  std::string imageUrl;
  bool isPublic = false;

  nlohmann::ordered_json toJson() const {
    return {{"p_title", title}, {"p_image_url", imageUrl}, {"p_is_public", isPublic}};
  }
  bool operator==(const AddUserProfileBackgroundRpcParams&) const = default;
};

struct DeleteUserProfileBackgroundRpcParams {
  std::string backgroundId;

  nlohmann::ordered_json toJson() const { return {{"p_background_id", backgroundId}}; }
  bool operator==(const DeleteUserProfileBackgroundRpcParams&) const = default;
};

}  // namespace kestrune
