// For tests that end a process between the commits of main.sqlite and locked.sqlite.
#pragma once

#include <sqlite3.h>

#include <cstdlib>
#include <string_view>

namespace tw::core::write_test {

// A VFS over the default one that ends the process the moment locked.sqlite's write-ahead log
// is first written once armed: SQLite commits main.sqlite first, so that is the point between
// the commits of the two files.
struct CutVfs {
  // SQLite allocates one block of szOsFile bytes per open file and sees it as a sqlite3_file, so
  // base has to stay the first member. The underlying VFS's own file object lies in the same
  // block, directly after this struct, and real points to it.
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
  };
  static inline sqlite3_vfs vfs{};
  static inline sqlite3_vfs* under = nullptr;
  static inline sqlite3_io_methods methods{};
  // Read at every write to the locked log. While it is false those writes pass through, so a test
  // can set up its data first and arm the cut just before the commit it wants to interrupt.
  static inline bool armed = false;

  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
  // Opens the file through the underlying VFS in the tail of the block, then gives SQLite a method
  // table that forwards to it. The table chosen here decides whether writes to this file can end
  // the process.
  static int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
    auto* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + sizeof(File));
    const int rc = under->xOpen(under, name, file->real, flags, out);
    // A null pMethods tells SQLite that there is no open file here on which to call xClose.
    if (rc != SQLITE_OK || file->real->pMethods == nullptr) {
      f->pMethods = nullptr;
      return rc;
    }
    // SQLite passes a null name for temporary files, and a string_view must not be built from
    // null.
    const std::string_view n = name ? name : "";
    const bool cut_here = n.ends_with("locked.sqlite-wal");
    // Filled once, from the first file opened. The copy keeps that file's iVersion, which tells
    // SQLite which of the later methods exist. Each forwarder looks up real(x)->pMethods on every
    // call, so one table serves all files.
    if (methods.iVersion == 0) {
      methods = *file->real->pMethods;
      methods.xClose = [](sqlite3_file* x) {
        sqlite3_file* r = real(x);
        return r->pMethods->xClose(r);
      };
      methods.xRead = [](sqlite3_file* x, void* b, int n, sqlite3_int64 o) {
        return real(x)->pMethods->xRead(real(x), b, n, o);
      };
      methods.xWrite = [](sqlite3_file* x, const void* b, int n, sqlite3_int64 o) {
        return real(x)->pMethods->xWrite(real(x), b, n, o);
      };
      methods.xTruncate = [](sqlite3_file* x, sqlite3_int64 s) { return real(x)->pMethods->xTruncate(real(x), s); };
      methods.xSync = [](sqlite3_file* x, int fl) { return real(x)->pMethods->xSync(real(x), fl); };
      methods.xFileSize = [](sqlite3_file* x, sqlite3_int64* s) { return real(x)->pMethods->xFileSize(real(x), s); };
      methods.xLock = [](sqlite3_file* x, int l) { return real(x)->pMethods->xLock(real(x), l); };
      methods.xUnlock = [](sqlite3_file* x, int l) { return real(x)->pMethods->xUnlock(real(x), l); };
      methods.xCheckReservedLock = [](sqlite3_file* x, int* o) {
        return real(x)->pMethods->xCheckReservedLock(real(x), o);
      };
      methods.xFileControl = [](sqlite3_file* x, int op, void* a) {
        return real(x)->pMethods->xFileControl(real(x), op, a);
      };
      methods.xSectorSize = [](sqlite3_file* x) { return real(x)->pMethods->xSectorSize(real(x)); };
      methods.xDeviceCharacteristics = [](sqlite3_file* x) {
        return real(x)->pMethods->xDeviceCharacteristics(real(x));
      };
      methods.xShmMap = [](sqlite3_file* x, int i, int sz, int e, void volatile** p) {
        return real(x)->pMethods->xShmMap(real(x), i, sz, e, p);
      };
      methods.xShmLock = [](sqlite3_file* x, int o, int n, int fl) {
        return real(x)->pMethods->xShmLock(real(x), o, n, fl);
      };
      methods.xShmBarrier = [](sqlite3_file* x) { real(x)->pMethods->xShmBarrier(real(x)); };
      methods.xShmUnmap = [](sqlite3_file* x, int d) { return real(x)->pMethods->xShmUnmap(real(x), d); };
      methods.xFetch = [](sqlite3_file* x, sqlite3_int64 o, int n, void** p) {
        return real(x)->pMethods->xFetch(real(x), o, n, p);
      };
      methods.xUnfetch = [](sqlite3_file* x, sqlite3_int64 o, void* p) {
        return real(x)->pMethods->xUnfetch(real(x), o, p);
      };
    }
    // Initialized on the first open that gets this far, when methods is already filled, so it
    // differs from that table in xWrite alone.
    static sqlite3_io_methods cutting = [] {
      sqlite3_io_methods m = methods;
      m.xWrite = [](sqlite3_file* x, const void* b, int n, sqlite3_int64 o) {
        // _Exit runs no destructors or atexit handlers, so no connection gets to close or roll
        // back. It comes before the forwarding, so nothing of this write reaches the log. The
        // process ends with status 9.
        if (armed) std::_Exit(9);
        return real(x)->pMethods->xWrite(real(x), b, n, o);
      };
      return m;
    }();
    f->pMethods = cut_here ? &cutting : &methods;
    return rc;
  }

  // Call once per process, before the connections that should use it are opened: a second call
  // would find this VFS as the default and make it forward to itself.
  static void install() {
    under = sqlite3_vfs_find(nullptr);
    vfs = *under;
    vfs.zName = "twk-cut";
    // Room for both objects: with a 16-byte File and an underlying size of 120, SQLite allocates
    // 136 bytes and the real file starts at byte 16.
    vfs.szOsFile = static_cast<int>(sizeof(File)) + under->szOsFile;
    vfs.xOpen = &xOpen;
    // The 1 makes this the default VFS, so connections opened without a VFS name go through it.
    sqlite3_vfs_register(&vfs, 1);
  }
};

}  // namespace tw::core::write_test
