# The npm packages tests start (the MCP reference servers, the SDK of the small test
# servers): the source tree's when the install script put them there, else installed
# into the build folder from the same lock file, so a fresh clone's tests find them.
set(_kelmora_npm_source "${CMAKE_SOURCE_DIR}/third_party/npm")
if(EXISTS "${_kelmora_npm_source}/node_modules/@modelcontextprotocol/sdk")
  set(KELMORA_NPM_DIR "${_kelmora_npm_source}/node_modules")
elseif(KELMORA_TESTS)
  set(_kelmora_npm_build "${CMAKE_BINARY_DIR}/npm")
  set(KELMORA_NPM_DIR "${_kelmora_npm_build}/node_modules")
  find_program(KELMORA_NPM npm REQUIRED)
  add_custom_command(
    OUTPUT "${KELMORA_NPM_DIR}/.kelmora-installed"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_kelmora_npm_build}"
    COMMAND ${CMAKE_COMMAND} -E copy "${_kelmora_npm_source}/package.json"
            "${_kelmora_npm_source}/package-lock.json" "${_kelmora_npm_build}"
    COMMAND ${CMAKE_COMMAND} -E env ONNXRUNTIME_NODE_INSTALL_CUDA=skip ${KELMORA_NPM} ci
            --no-audit --no-fund --ignore-scripts --prefer-offline
    COMMAND ${CMAKE_COMMAND} -E touch "${KELMORA_NPM_DIR}/.kelmora-installed"
    DEPENDS "${_kelmora_npm_source}/package.json" "${_kelmora_npm_source}/package-lock.json"
    WORKING_DIRECTORY "${_kelmora_npm_build}"
    COMMENT "Installing the npm packages the tests use into ${_kelmora_npm_build}"
    VERBATIM)
  add_custom_target(kelmora_npm_modules ALL DEPENDS "${KELMORA_NPM_DIR}/.kelmora-installed")
endif()
