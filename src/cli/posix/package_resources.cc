// The driver package linked into the Linux program, in the place of the BINRES resources
// 20-22 of the Windows program: the INF, the catalog and the driver file, which on Linux
// is the nimbrova-adapter executable. The build names the three files.
#include "driverpkg/driver_package.h"
#include "platform/resources.h"

#include <cstdint>

#if !defined(NIMBROVA_PACKAGE_INF) || !defined(NIMBROVA_PACKAGE_CATALOG) || !defined(NIMBROVA_PACKAGE_DRIVER)
#error "the build names the files of the driver package"
#endif

#define NIMBROVA_INCLUDE_FILE(symbol, path)   \
  "  .balign 16\n"                            \
  "  .globl " #symbol "_begin\n" #symbol      \
  "_begin:\n"                                 \
  "  .incbin \"" path "\"\n"                  \
  "  .globl " #symbol "_end\n" #symbol "_end:\n"

asm(".pushsection .rodata.nimbrova_package, \"a\"\n"  //
    NIMBROVA_INCLUDE_FILE(nimbrova_package_inf, NIMBROVA_PACKAGE_INF)
        NIMBROVA_INCLUDE_FILE(nimbrova_package_catalog, NIMBROVA_PACKAGE_CATALOG)
            NIMBROVA_INCLUDE_FILE(nimbrova_package_driver, NIMBROVA_PACKAGE_DRIVER) ".popsection\n");

extern "C" {
extern const std::uint8_t nimbrova_package_inf_begin[];
extern const std::uint8_t nimbrova_package_inf_end[];
extern const std::uint8_t nimbrova_package_catalog_begin[];
extern const std::uint8_t nimbrova_package_catalog_end[];
extern const std::uint8_t nimbrova_package_driver_begin[];
extern const std::uint8_t nimbrova_package_driver_end[];
}

namespace {

const nimbrova::os::LinkedResource kPackage[] = {
    {nimbrova::kInfResource, nimbrova_package_inf_begin,
     static_cast<std::size_t>(nimbrova_package_inf_end - nimbrova_package_inf_begin)},
    {nimbrova::kCatalogResource, nimbrova_package_catalog_begin,
     static_cast<std::size_t>(nimbrova_package_catalog_end - nimbrova_package_catalog_begin)},
    {nimbrova::kDriverFileResource, nimbrova_package_driver_begin,
     static_cast<std::size_t>(nimbrova_package_driver_end - nimbrova_package_driver_begin)},
};

}  // namespace

NIMBROVA_LINKED_RESOURCES(kPackage)
