// The zip module: libzip's own calls, handed over as they are.
#include "core/tarnwick-core/storage/zip_module/zip_module.h"

namespace {

constexpr TwkZipModule kZipModule{zip_open,        zip_close,           zip_discard,     zip_strerror,
                                  zip_error_init_with_code, zip_error_strerror, zip_error_fini, zip_source_file,
                                  zip_source_free, zip_file_add,        zip_file_set_dostime,
                                  zip_file_set_external_attributes,     zip_delete};

}  // namespace

extern "C" const TwkZipModule* twk_zip_module_v1(void) { return &kZipModule; }
