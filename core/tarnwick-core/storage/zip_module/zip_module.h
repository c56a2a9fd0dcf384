// The zip module's face: the calls of the archive library (libzip) that the export makes, as a
// table behind one entry point, so that libzip and the libraries it brings in (its compressors
// and a second copy of libcrypto) are loaded only by a process that writes an export. The module
// (twk-zip.so) is compiled into the engine; the export loads it from memory on its first archive
// (core/tarnwick-core/storage/zip_module_loader.h). Both sides compile this one header and take
// the types from libzip's own header; a change to the table is a new entry point name, so a
// module of another build is refused by name.
#pragma once

#include <zip.h>

extern "C" {

struct TwkZipModule {
  zip_t* (*open)(const char* path, int flags, int* error);
  int (*close)(zip_t* archive);
  void (*discard)(zip_t* archive);
  const char* (*strerror)(zip_t* archive);
  void (*error_init_with_code)(zip_error_t* error, int code);
  const char* (*error_strerror)(zip_error_t* error);
  void (*error_fini)(zip_error_t* error);
  zip_source_t* (*source_file)(zip_t* archive, const char* path, zip_uint64_t start, zip_int64_t length);
  void (*source_free)(zip_source_t* source);
  zip_int64_t (*file_add)(zip_t* archive, const char* name, zip_source_t* source, zip_flags_t flags);
  int (*file_set_dostime)(zip_t* archive, zip_uint64_t index, zip_uint16_t time, zip_uint16_t date, zip_flags_t flags);
  int (*file_set_external_attributes)(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t opsys,
                                      zip_uint32_t attributes);
  int (*remove)(zip_t* archive, zip_uint64_t index);
};

// The one entry point the export looks up.
const TwkZipModule* twk_zip_module_v1(void);

}  // extern "C"
