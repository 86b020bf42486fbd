# Test code-signing of product-side programs and modules.
#
# The product loads a module only when its Authenticode signer is "Vantorr Corp." or "Drumlane Corp.",
# so every product-side program and stand-in module is signed after linking, with certificates issued
# by a test root CA of our own. The kit (root CA, the two product signers and "Harrowgate Ltd.", a
# company the product does not know, each with its private key) is made by testkit/signing/make-keys
# when it is absent, in one folder shared by all presets and never committed:
#     ${QV_SIGNING_DIR}  (default: build/signing, which git ignores)
# Delete that folder to get a new kit; the next configure makes it again.
#
# Usage, after add_executable/add_library of a Windows target:
#     qv_sign_target(my_module SIGNER vantorr)     # or drumlane, or foreign
#     qv_sign_target(my_module SIGNER drumlane DESCRIPTION "Program name" URL "https://example.com/")
# This adds a POST_BUILD step that signs the target's file in place (osslsigncode, SHA-256, no timestamp
# server, so no network is needed). The step runs whenever the target is relinked; a file that failed
# to sign fails the build rather than being left unsigned. A target that must stay unsigned simply does
# not call qv_sign_target. DESCRIPTION and URL
# (optional) become the signature's publisher information (program name, more-information link). Tests that need a tampered file copy a signed one and change a byte.
#
# To trust the kit on a Wine prefix (or a Windows test machine), install its root into the local
# machine's Root store: testkit/signing/install-root STATE_DIR (see testkit/signing/README.md).

set(QV_SIGNING_DIR ${CMAKE_SOURCE_DIR}/build/signing CACHE PATH "Test code-signing kit (keys included)")
set(QV_SIGNING_TOOLS ${CMAKE_SOURCE_DIR}/testkit/signing)

find_program(QV_OPENSSL openssl REQUIRED)
find_program(QV_OSSLSIGNCODE osslsigncode REQUIRED)

execute_process(
    COMMAND bash ${QV_SIGNING_TOOLS}/make-keys ${QV_SIGNING_DIR}
    RESULT_VARIABLE qv_make_keys_result
    ERROR_VARIABLE qv_make_keys_error)
if(NOT qv_make_keys_result EQUAL 0)
    message(FATAL_ERROR "Making the test code-signing kit in ${QV_SIGNING_DIR} failed:\n${qv_make_keys_error}")
endif()

# The root certificate, DER-encoded, for programs that install it.
set(QV_SIGNING_ROOT_DER ${QV_SIGNING_DIR}/root.der)

function(qv_sign_target target)
    cmake_parse_arguments(ARG "" "SIGNER;DESCRIPTION;URL" "" ${ARGN})
    if(NOT ARG_SIGNER MATCHES "^(vantorr|drumlane|foreign)$")
        message(FATAL_ERROR "qv_sign_target(${target}): SIGNER must be vantorr, drumlane or foreign")
    endif()
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "qv_sign_target(${target}): unexpected arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND bash ${QV_SIGNING_TOOLS}/sign-file ${QV_SIGNING_DIR} ${ARG_SIGNER} $<TARGET_FILE:${target}>
            "${ARG_DESCRIPTION}" "${ARG_URL}"
        COMMENT "Signing ${target} as ${ARG_SIGNER}"
        VERBATIM)
endfunction()
