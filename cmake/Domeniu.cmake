# The service's domain as every name derived from it needs it: in lower case, since host names
# and URL schemes compare so (Qt lower-cases the scheme of an address it receives, and the
# callback's scheme is made from this), and refused when it is not a host name.
# In: KOLVI_DOMENIU. Out: KOLVI_DOMENIU (lower case), KOLVI_DOMENIU_INVERS.
string(TOLOWER "${KOLVI_DOMENIU}" KOLVI_DOMENIU)
if(NOT KOLVI_DOMENIU MATCHES "^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$")
  message(FATAL_ERROR "KOLVI_DOMENIU must be a host name such as kolvi-ai.example, not '${KOLVI_DOMENIU}'")
endif()

# Reversed domain: kolvi-ai.example -> example.kolvi-ai
string(REPLACE "." ";" _parti "${KOLVI_DOMENIU}")
list(REVERSE _parti)
list(JOIN _parti "." KOLVI_DOMENIU_INVERS)
