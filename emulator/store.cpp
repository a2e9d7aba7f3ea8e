/*
 * Wraps one SQLite connection for the emulator's state. Open creates the file owner-only and reads
 * user_version: a matching version marks the store ready, a newer one is refused, and an older one
 * (0 on a new file) is left for Prepare. Prepare creates both tables and stamps the version in one
 * transaction. Load reads both tables in one read transaction, and Commit writes member upserts
 * and asset upserts or deletes in one write transaction, rolling back on any failure. While ready_
 * is false, Empty reports true, Load returns empty maps, and Commit first retries Prepare.
 */
#include "store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <memory>

namespace emulator {

namespace {

// Owns one prepared statement for a scope. Finalizing a null statement does nothing in SQLite, so
// a failed prepare still ends cleanly.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

}  // namespace

Store::~Store() {
  if (db_ != nullptr) sqlite3_close(db_);
}

// Uses the connection's last error when a handle exists. Otherwise it reports out of memory, the
// case where no handle could be allocated.
std::string Store::message(const char* what) const {
  return std::string(what) + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
}

// Prefers the message that sqlite3_exec allocated and frees it afterwards. Freeing null is
// harmless when only sqlite3_errmsg had one.
bool Store::exec(const char* sql, std::string* error) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  *error = msg != nullptr ? msg : sqlite3_errmsg(db_);
  sqlite3_free(msg);
  return false;
}

bool Store::Open(const std::string& path, std::string* error) {
  // The database holds hashes of tokens and secrets: made here, it is its owner's alone (SQLite
  // gives its journal files the same mode).
  if (path != ":memory:") {
    // Without O_EXCL an existing file keeps its mode; only a newly created one gets 0600 before
    // SQLite opens it.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    *error = message(("cannot open " + path).c_str());
    return false;
  }
  // Requests are serialised by the service; a second process on the same directory waits a
  // little rather than failing at once.
  sqlite3_busy_timeout(db_, 2000);
  // A brand-new file reads 0 here, which is below kSchemaVersion, so it opens as not ready.
  int version = 0;
  {
    Statement s;
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &s.stmt, nullptr) != SQLITE_OK ||
        sqlite3_step(s.stmt) != SQLITE_ROW) {
      *error = message((path + " is not an emulator database").c_str());
      return false;
    }
    version = sqlite3_column_int(s.stmt, 0);
  }
  if (version > kSchemaVersion) {
    *error = path + " was written by a newer emulator (schema version " + std::to_string(version) + ")";
    return false;
  }
  // Journal settings are best effort here; their errors are ignored so an existing database still
  // opens for reading.
  ready_ = version == kSchemaVersion;
  if (ready_) {
    std::string ignored;
    exec("PRAGMA journal_mode=WAL", &ignored);
    exec("PRAGMA synchronous=NORMAL", &ignored);
  }
  return true;
}

bool Store::Prepare(std::string* error) {
  if (ready_) return true;
  // WAL: a reader never waits for the writer, and a commit appends instead of rewriting pages.
  // NORMAL keeps every committed transaction across a killed process.
  if (!exec("PRAGMA journal_mode=WAL", error) || !exec("PRAGMA synchronous=NORMAL", error)) return false;
  // One exec runs the whole script. BEGIN IMMEDIATE takes the write lock first, so the tables and
  // the version stamp land together, and IF NOT EXISTS makes a rerun after a failed attempt
  // harmless.
  std::string sql =
      "BEGIN IMMEDIATE;"
      "CREATE TABLE IF NOT EXISTS members(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS hosting_assets(app_id TEXT NOT NULL, path TEXT NOT NULL,"
      " value TEXT NOT NULL, PRIMARY KEY(app_id, path));"
      "PRAGMA user_version=" +
      std::to_string(kSchemaVersion) + ";COMMIT;";
  if (!exec(sql.c_str(), error)) {
    std::string ignored;
    // Ends whatever transaction the failed script left open; its own error is ignored because
    // there may be none.
    exec("ROLLBACK", &ignored);
    return false;
  }
  ready_ = true;
  return true;
}

bool Store::Empty() {
  // A not-ready store counts as empty, and so does one whose members table cannot be queried.
  if (!ready_) return true;
  Statement s;
  if (sqlite3_prepare_v2(db_, "SELECT 1 FROM members LIMIT 1", -1, &s.stmt, nullptr) != SQLITE_OK)
    return true;
  return sqlite3_step(s.stmt) != SQLITE_ROW;
}

bool Store::Load(std::map<std::string, std::string>* members, std::map<AssetKey, std::string>* assets,
                 std::string* error) {
  members->clear();
  assets->clear();
  // The maps are cleared first, so a not-ready store yields empty maps and true.
  if (!ready_) return true;
  // Copies by byte count so embedded NUL bytes survive; an SQL NULL column gives an empty string.
  auto text = [](sqlite3_stmt* s, int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    return std::string(p != nullptr ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
  };
  // One read transaction, so that both tables are of the same commit.
  if (!exec("BEGIN", error)) return false;
  bool ok = true;
  {
    Statement s;
    ok = sqlite3_prepare_v2(db_, "SELECT name, value FROM members", -1, &s.stmt, nullptr) == SQLITE_OK;
    int rc = SQLITE_ROW;
    while (ok && (rc = sqlite3_step(s.stmt)) == SQLITE_ROW) (*members)[text(s.stmt, 0)] = text(s.stmt, 1);
    // A step loop that stops on anything other than SQLITE_DONE is a read error.
    ok = ok && rc == SQLITE_DONE;
  }
  if (ok) {
    Statement s;
    ok = sqlite3_prepare_v2(db_, "SELECT app_id, path, value FROM hosting_assets", -1, &s.stmt, nullptr) ==
         SQLITE_OK;
    int rc = SQLITE_ROW;
    while (ok && (rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
      (*assets)[{text(s.stmt, 0), text(s.stmt, 1)}] = text(s.stmt, 2);
    }
    ok = ok && rc == SQLITE_DONE;
  }
  if (!ok) *error = message("cannot read the state");
  std::string ignored;
  // Closes the read transaction even after a failure; its result is ignored.
  exec("COMMIT", &ignored);
  return ok;
}

bool Store::Commit(const Changes& changes, std::string* error) {
  // Each commit retries table creation while not ready, so the first change after space returns
  // creates the tables.
  if (!ready_ && !Prepare(error)) return false;
  // An empty change set starts no transaction and succeeds.
  if (changes.members.empty() && changes.assets.empty()) return true;
  if (!exec("BEGIN IMMEDIATE", error)) return false;
  Statement put_member, put_asset, drop_asset;
  bool ok =
      sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO members(name, value) VALUES(?, ?)", -1,
                         &put_member.stmt, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO hosting_assets(app_id, path, value) VALUES(?, ?, ?)",
                         -1, &put_asset.stmt, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db_, "DELETE FROM hosting_assets WHERE app_id = ? AND path = ?", -1,
                         &drop_asset.stmt, nullptr) == SQLITE_OK;
  // SQLITE_STATIC does not copy the text. Every string bound here, including those behind the
  // Changes pointers, must stay alive until the step runs.
  auto bind = [](sqlite3_stmt* s, int i, const std::string& v) {
    return sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC) == SQLITE_OK;
  };
  // Reset and cleared bindings let the same prepared statement take the next row.
  auto run = [](sqlite3_stmt* s) {
    bool done = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return done;
  };
  for (auto it = changes.members.begin(); ok && it != changes.members.end(); ++it) {
    ok = bind(put_member.stmt, 1, it->first) && bind(put_member.stmt, 2, *it->second) && run(put_member.stmt);
  }
  for (auto it = changes.assets.begin(); ok && it != changes.assets.end(); ++it) {
    const auto& [app_id, path] = it->first;
    // A null text pointer means the asset row is deleted rather than written.
    if (it->second != nullptr) {
      ok = bind(put_asset.stmt, 1, app_id) && bind(put_asset.stmt, 2, path) &&
           bind(put_asset.stmt, 3, *it->second) && run(put_asset.stmt);
    } else {
      ok = bind(drop_asset.stmt, 1, app_id) && bind(drop_asset.stmt, 2, path) && run(drop_asset.stmt);
    }
  }
  if (!ok) *error = message("cannot write the state");
  // A failed COMMIT also falls through to the rollback, so nothing of the change set stays.
  if (ok && !exec("COMMIT", error)) ok = false;
  if (!ok) {
    std::string ignored;
    exec("ROLLBACK", &ignored);
  }
  return ok;
}

}  // namespace emulator
