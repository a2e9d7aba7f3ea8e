# Build-time constants. They are cache variables so that a packager can point a build elsewhere;
# tests never rely on the defaults, they always pass loopback addresses.
set(TESSARY_DEFAULT_DOSK_URL "https://services.cloud.tessary.io" CACHE STRING "Default admin API base address")
set(TESSARY_DEFAULT_VELLOR_URL "https://cloud.vellor.io" CACHE STRING "Default cloud platform base address")
set(TESSARY_DOCS_URL "https://docs.tessary.io/cli" CACHE STRING "CLI documentation address")
set(TESSARY_PROFILE_DOCS_URL "https://docs.tessary.io/cli/profiles" CACHE STRING "Profile documentation address")
set(TESSARY_MANIFEST_URL "https://downloads.tessary.io/tessary-cli/versions/cloud-prod/MANIFEST" CACHE STRING "Version manifest address")
set(TESSARY_ANALYTICS_WRITE_KEY "" CACHE STRING "Analytics write key; empty sends no telemetry")
set(TESSARY_ANALYTICS_ENDPOINT "https://analytics.tessary.io" CACHE STRING "Analytics endpoint")
set(TESSARY_OSARCH "darwin-amd64" CACHE STRING "Key looked up in the version manifest")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/base/build_info.h.in ${CMAKE_BINARY_DIR}/generated/base/build_info.h @ONLY)
