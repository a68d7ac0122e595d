# Build settings of the deployment. Everything that names the service derives from one domain.
set(KOLVI_DOMENIU "kolvi-ai.example" CACHE STRING "Service domain (portal.<d>, mcp.<d>, <d>)")
set(KOLVI_PREFIX_CHEIE "ka_" CACHE STRING "Prefix of an account key: two lower-case letters and _")
set(KOLVI_CHEIE_PUBLICA_ACTUALIZARI "" CACHE STRING "Publisher's Ed25519 public key (hex) for update archives")
set(KOLVI_ID_APLICATIE "" CACHE STRING "Application identifier that update manifests must name")

if(NOT KOLVI_PREFIX_CHEIE MATCHES "^[a-z][a-z]_$")
  message(FATAL_ERROR "KOLVI_PREFIX_CHEIE must be two lower-case letters and _")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Domeniu.cmake)

if(NOT KOLVI_ID_APLICATIE)
  set(KOLVI_ID_APLICATIE "${KOLVI_DOMENIU_INVERS}.desktop")
endif()

set(KOLVI_PORTAL_IMPLICIT "https://portal.${KOLVI_DOMENIU}")
set(KOLVI_MCP_IMPLICIT "https://mcp.${KOLVI_DOMENIU}")
set(KOLVI_SITE_IMPLICIT "https://${KOLVI_DOMENIU}")
set(KOLVI_SCHEMA_APEL "${KOLVI_DOMENIU_INVERS}.app")
set(KOLVI_ID_JURNAL "${KOLVI_DOMENIU_INVERS}.desktop.jurnal")
set(KOLVI_VERSIUNE "${PROJECT_VERSION}")

# The key that update archives are verified with. Without a publisher's key the build makes a
# throwaway Ed25519 pair of its own inside the build folder: the public half is compiled in,
# the private seed (never committed, never installed) signs what the local service and the
# tests publish. Release packaging refuses such a build (KOLVI_CHEIE_GENERATA).
if(KOLVI_CHEIE_PUBLICA_ACTUALIZARI)
  if(NOT KOLVI_CHEIE_PUBLICA_ACTUALIZARI MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "KOLVI_CHEIE_PUBLICA_ACTUALIZARI must be hexadecimal")
  endif()
  set(KOLVI_CHEIE_PUBLICA_EFECTIVA "${KOLVI_CHEIE_PUBLICA_ACTUALIZARI}")
  set(KOLVI_CHEIE_GENERATA OFF)
  set(KOLVI_CHEIE_GENERATA_CPP false)
  set(KOLVI_SAMANTA_ACTUALIZARI "")
else()
  set(_cheie "${CMAKE_BINARY_DIR}/cheie-actualizari")
  if(NOT EXISTS "${_cheie}/privata.der")
    file(MAKE_DIRECTORY "${_cheie}")
    execute_process(COMMAND openssl genpkey -algorithm ed25519 -outform DER -out "${_cheie}/privata.der"
                    RESULT_VARIABLE _r)
    if(NOT _r EQUAL 0)
      message(FATAL_ERROR "openssl could not make the throwaway update key")
    endif()
    file(CHMOD "${_cheie}/privata.der" PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
  execute_process(COMMAND openssl pkey -inform DER -in "${_cheie}/privata.der" -pubout -outform DER
                  OUTPUT_FILE "${_cheie}/publica.der" RESULT_VARIABLE _r)
  if(NOT _r EQUAL 0)
    message(FATAL_ERROR "openssl could not read the throwaway update key")
  endif()
  # The raw keys are the last 32 bytes of each DER form.
  file(READ "${_cheie}/publica.der" _hex HEX)
  string(LENGTH "${_hex}" _n)
  math(EXPR _start "${_n} - 64")
  string(SUBSTRING "${_hex}" ${_start} 64 KOLVI_CHEIE_PUBLICA_EFECTIVA)
  file(READ "${_cheie}/privata.der" _hex HEX)
  string(LENGTH "${_hex}" _n)
  math(EXPR _start "${_n} - 64")
  string(SUBSTRING "${_hex}" ${_start} 64 _samanta)
  set(KOLVI_SAMANTA_ACTUALIZARI "${_cheie}/samanta.hex")
  file(WRITE "${KOLVI_SAMANTA_ACTUALIZARI}" "${_samanta}\n")
  file(CHMOD "${KOLVI_SAMANTA_ACTUALIZARI}" PERMISSIONS OWNER_READ OWNER_WRITE)
  set(KOLVI_CHEIE_GENERATA ON)
  set(KOLVI_CHEIE_GENERATA_CPP true)
endif()
