# Build settings of the deployment. Everything that names the service derives from one domain.
set(KOLVI_DOMENIU "kolvi-ai.example" CACHE STRING "Service domain (portal.<d>, mcp.<d>, <d>)")
set(KOLVI_PREFIX_CHEIE "ka_" CACHE STRING "Prefix of an account key: two lower-case letters and _")
set(KOLVI_CHEIE_PUBLICA_ACTUALIZARI "" CACHE STRING "Publisher's Ed25519 public key (hex) for update archives")
set(KOLVI_ID_APLICATIE "" CACHE STRING "Application identifier that update manifests must name")

if(NOT KOLVI_PREFIX_CHEIE MATCHES "^[a-z][a-z]_$")
  message(FATAL_ERROR "KOLVI_PREFIX_CHEIE must be two lower-case letters and _")
endif()

# Reversed domain: kolvi-ai.example -> example.kolvi-ai
string(REPLACE "." ";" _parti "${KOLVI_DOMENIU}")
list(REVERSE _parti)
list(JOIN _parti "." KOLVI_DOMENIU_INVERS)

if(NOT KOLVI_ID_APLICATIE)
  set(KOLVI_ID_APLICATIE "${KOLVI_DOMENIU_INVERS}.desktop")
endif()

set(KOLVI_PORTAL_IMPLICIT "https://portal.${KOLVI_DOMENIU}")
set(KOLVI_MCP_IMPLICIT "https://mcp.${KOLVI_DOMENIU}")
set(KOLVI_SITE_IMPLICIT "https://${KOLVI_DOMENIU}")
set(KOLVI_SCHEMA_APEL "${KOLVI_DOMENIU_INVERS}.app")
set(KOLVI_ID_JURNAL "${KOLVI_DOMENIU_INVERS}.desktop.jurnal")
set(KOLVI_VERSIUNE "${PROJECT_VERSION}")
