// The computer's store of small secrets, standing in for the Windows Credential Manager: items
// addressed by a service name and an item name, each holding one text. The program keeps keys
// here that must outlive a run and must not sit in the data folder.
//
// Storage: one file per service in a per-user folder, by default
// ${XDG_DATA_HOME:-~/.local/share}/tarnwick/credentials. The folder is made with mode 0700 and
// every file with mode 0600; a write replaces the service's file in one step (a reader sees the
// old or the new file, never a part), and writers of one service take turns through a lock file.
//
// Contract: a read tells a missing item (nothing) apart from a store that could not be read (an
// error text). Error texts describe the store's failure and never contain a stored value; no
// function here prints anything. A store refuses to read or write files and folders that other
// users could have changed, and never writes over a file it could not read: that would lose the
// other items in it.
//
// Tests can make a store show faults (failed reads, failed writes, and writes whose read-back
// differs) through inject(); they live in the SecretStore value, not in the files.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

// The stored text, or nothing when the store has no such item; else the store's error.
using SecretRead = std::expected<std::optional<std::string>, std::string>;
using SecretDone = std::expected<void, std::string>;

struct SecretFault {
  enum class Kind {
    ReadFails,     // reads give `text` as their error
    WriteFails,    // writes and removals give `text` as their error and change nothing
    WriteLost,     // writes report success but keep nothing
    WriteAltered,  // writes report success but keep `text` in place of the value
  };
  Kind kind = Kind::ReadFails;
  std::string item;  // the item it applies to; empty: every item
  std::string text;
};

class SecretStore {
 public:
  // The store whose files are in `folder`.
  explicit SecretStore(std::filesystem::path folder);
  // The current user's store: XDG_DATA_HOME when set to an absolute path, else the home folder
  // (HOME when set and not empty, else the account's home directory) joined with
  // ".local/share", then "tarnwick/credentials". With no home folder at all the store has no
  // folder and every call fails.
  static SecretStore for_current_user();

  const std::filesystem::path& folder() const { return folder_; }

  SecretRead read(std::string_view service, std::string_view item) const;
  // Stores `value` under the item, replacing what was there.
  SecretDone write(std::string_view service, std::string_view item, std::string_view value);
  // Removes the item; a missing item is no error.
  SecretDone remove(std::string_view service, std::string_view item);
  // The item names of a service in byte order; none when the service has no file.
  std::expected<std::vector<std::string>, std::string> items(std::string_view service) const;

  // Faults for tests, applied in the order injected (the first that matches wins).
  void inject(SecretFault fault) { faults_.push_back(std::move(fault)); }
  void clear_faults() { faults_.clear(); }

 private:
  const SecretFault* fault_for(SecretFault::Kind kind, std::string_view item) const;

  std::filesystem::path folder_;
  std::vector<SecretFault> faults_;
};

}  // namespace tw::platform
