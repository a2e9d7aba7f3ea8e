#pragma once
// The emulator's state on disk: one SQLite database (state.db) in the data directory, in WAL
// mode. The service keeps its model in memory and writes the rows a request changed in one
// transaction before the request is answered; a failed transaction leaves the database as it was,
// and the service reloads its model from it.
#include <functional>
#include <map>
#include <string>
#include <utility>

struct sqlite3;

namespace emulator {

// A hosting asset's row key: app id and path.
using AssetKey = std::pair<std::string, std::string>;

class Store {
 public:
  // The version of the tables below; a database of a newer version is refused.
  static constexpr int kSchemaVersion = 1;

  Store() = default;
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Opens `path`, creating it private to its owner. False with a message when it cannot be
  // opened or is not an emulator database.
  bool Open(const std::string& path, std::string* error);
  // Creates the tables of a new database. False when that cannot be written (a full disk): the
  // database then stays readable, and Ready() false until a later call succeeds.
  bool Prepare(std::string* error);
  bool Ready() const { return ready_; }
  // True when the database holds no state yet (a new data directory, or one of an older run that
  // kept its state in state.json).
  bool Empty();

  // Every stored member of the state (name -> JSON text) and every hosting asset (-> JSON text).
  bool Load(std::map<std::string, std::string>* members, std::map<AssetKey, std::string>* assets,
            std::string* error);

  // What one transaction writes.
  struct Changes {
    std::map<std::string, const std::string*> members;  // name -> new JSON text
    std::map<AssetKey, const std::string*> assets;      // key -> new JSON text, or nullptr: removed
  };
  // Writes `changes` in one transaction: all of it or, on failure, nothing.
  bool Commit(const Changes& changes, std::string* error);

 private:
  bool exec(const char* sql, std::string* error);
  std::string message(const char* what) const;

  sqlite3* db_ = nullptr;
  bool ready_ = false;
};

}  // namespace emulator
