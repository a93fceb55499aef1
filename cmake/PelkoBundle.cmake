# The staged Pelko.app bundle tree in the build folder, signed with a development key made at build
# time (build/codesign/, never committed). Each program is placed there once its target exists.

set(PELKO_BUNDLE_DIR ${CMAKE_BINARY_DIR}/Pelko.app)
set(PELKO_CODESIGN_DIR ${CMAKE_BINARY_DIR}/codesign)

add_executable(pelko-codesign ${CMAKE_SOURCE_DIR}/cmake/tools/pelko-codesign.cpp)
target_include_directories(pelko-codesign PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(pelko-codesign PRIVATE PelkoPlatform)

# An Info.plist with the identifier, the executable and the build's versions, and any further
# entries given as XML after them.
function(pelko_info_plist path identifier executable)
  set(extra "")
  if(ARGC GREATER 3)
    set(extra "${ARGV3}")
  endif()
  file(WRITE ${path} "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">
<plist version=\"1.0\">
<dict>
\t<key>CFBundleIdentifier</key>
\t<string>${identifier}</string>
\t<key>CFBundleExecutable</key>
\t<string>${executable}</string>
\t<key>CFBundleShortVersionString</key>
\t<string>${PROJECT_VERSION}</string>
\t<key>CFBundleVersion</key>
\t<string>${PELKO_BUILD_NUMBER}</string>
\t<key>LSMinimumSystemVersion</key>
\t<string>15.0</string>
${extra}</dict>
</plist>
")
endfunction()

# The programs of the bundle: target, place below Pelko.app, code-signing identifier, and the
# bundle whose Info.plist it needs (empty for a bare executable).
set(_pelko_staged
  "pelkoctl|Contents/MacOS/pelkoctl|pelkoctl|"
  "PelkoHelper|Contents/Library/PrivilegedHelperTools/PelkoHelper|io.munvo.pelko.helper|"
  "PelkoAgent|Contents/Library/LoginItems/PelkoAgent.app/Contents/MacOS/PelkoAgent|io.munvo.pelko.agent|Contents/Library/LoginItems/PelkoAgent.app"
  "PelkoFinderSync|Contents/PlugIns/PelkoFinderSync.appex/Contents/MacOS/PelkoFinderSync|io.munvo.pelko.findersync|Contents/PlugIns/PelkoFinderSync.appex")

file(MAKE_DIRECTORY ${PELKO_BUNDLE_DIR}/Contents/MacOS ${PELKO_BUNDLE_DIR}/Contents/Resources
     ${PELKO_BUNDLE_DIR}/Contents/Library/LaunchDaemons ${PELKO_BUNDLE_DIR}/Contents/Library/LoginItems
     ${PELKO_BUNDLE_DIR}/Contents/PlugIns)
pelko_info_plist(${PELKO_BUNDLE_DIR}/Contents/Info.plist io.munvo.pelko Pelko)
# The menu-bar icon's images, in the agent's resources.
file(GLOB _agent_images ${CMAKE_SOURCE_DIR}/agent/statusitem/resources/*.svg)
file(COPY ${_agent_images} DESTINATION ${PELKO_BUNDLE_DIR}/Contents/Library/LoginItems/PelkoAgent.app/Contents/Resources)
file(WRITE ${PELKO_BUNDLE_DIR}/Contents/Library/LaunchDaemons/io.munvo.pelko.helper.plist
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">
<plist version=\"1.0\">
<dict>
\t<key>Label</key>
\t<string>io.munvo.pelko.helper</string>
\t<key>BundleProgram</key>
\t<string>Contents/Library/PrivilegedHelperTools/PelkoHelper</string>
\t<key>MachServices</key>
\t<dict>
\t\t<key>io.munvo.pelko.helper</key>
\t\t<true/>
\t</dict>
</dict>
</plist>
")

set(_key ${PELKO_CODESIGN_DIR}/development-key.pem)
set(_pub ${PELKO_CODESIGN_DIR}/development-key.pub.pem)
add_custom_command(OUTPUT ${_key} ${_pub}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PELKO_CODESIGN_DIR}
  COMMAND pelko-codesign keygen ${_key} ${_pub}
  DEPENDS pelko-codesign
  COMMENT "Making the development signing key")

set(_stamps)
foreach(entry ${_pelko_staged})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 target)
  list(GET parts 1 place)
  list(GET parts 2 identifier)
  list(GET parts 3 bundle)
  # Every bundle of the product is in the tree, with its Info.plist, even before its program is
  # built: what looks for a bundle finds it where it belongs.
  if(bundle)
    get_filename_component(exe_name ${place} NAME)
    set(extra "")
    if(target STREQUAL "PelkoFinderSync")
      set(extra "\t<key>NSExtension</key>\n\t<dict>\n\t\t<key>NSExtensionPointIdentifier</key>\n\t\t<string>com.apple.FinderSync</string>\n\t\t<key>NSExtensionPrincipalClass</key>\n\t\t<string>FinderSync</string>\n\t</dict>\n")
    endif()
    pelko_info_plist(${PELKO_BUNDLE_DIR}/${bundle}/Contents/Info.plist ${identifier} ${exe_name} "${extra}")
  endif()
  if(NOT TARGET ${target})
    continue()
  endif()
  if(bundle)
    set(sign_path ${PELKO_BUNDLE_DIR}/${bundle})
  else()
    set(sign_path ${PELKO_BUNDLE_DIR}/${place})
  endif()
  set(stamp ${PELKO_CODESIGN_DIR}/${target}.signed)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${PELKO_BUNDLE_DIR}/${place}
    COMMAND pelko-codesign sign ${_key} ${sign_path} ${identifier} ${PELKO_TEAM_IDENTIFIER}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${target} ${_key} pelko-codesign
    COMMENT "Staging and signing ${target}")
  list(APPEND _stamps ${stamp})
endforeach()

# The main application is not part of this build: a signed stand-in holds its place, so that the
# app has the identity (signer, team) that the checks of its agent and helper read from it.
set(stamp ${PELKO_CODESIGN_DIR}/PelkoMainApplication.signed)
set(_main_stand_in ${CMAKE_SOURCE_DIR}/cmake/tools/PelkoMainApplication.sh)
add_custom_command(OUTPUT ${stamp}
  COMMAND ${CMAKE_COMMAND} -E copy ${_main_stand_in} ${PELKO_BUNDLE_DIR}/Contents/MacOS/Pelko
  COMMAND pelko-codesign sign ${_key} ${PELKO_BUNDLE_DIR} io.munvo.pelko ${PELKO_TEAM_IDENTIFIER}
  COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
  DEPENDS ${_main_stand_in} ${_key} pelko-codesign
  COMMENT "Staging and signing the main application's stand-in")
list(APPEND _stamps ${stamp})

# The project's shared libraries are signed like its programs, each with a record beside it, so a
# signed program that loads them still runs only code its signer vouches for.
foreach(library PelkoPlatform PelkoModels PelkoSystem PelkoCore PelkoUI PelkoCLIKit)
  if(NOT TARGET ${library})
    continue()
  endif()
  set(stamp ${PELKO_CODESIGN_DIR}/${library}.signed)
  add_custom_command(OUTPUT ${stamp}
    COMMAND pelko-codesign sign ${_key} $<TARGET_FILE:${library}> ${library} ${PELKO_TEAM_IDENTIFIER}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${library} ${_key} pelko-codesign
    COMMENT "Signing ${library}")
  list(APPEND _stamps ${stamp})
endforeach()

add_custom_target(PelkoAppBundle ALL DEPENDS ${_key} ${_pub} ${_stamps})

# The helper's end-to-end tests sign with the development key, which signed those libraries, and
# install the staged pelkoctl.
if(TARGET PelkoSystemTests)
  add_dependencies(PelkoSystemTests PelkoAppBundle)
  target_compile_definitions(PelkoSystemTests PRIVATE PELKO_DEVELOPMENT_KEY="${_key}" PELKO_STAGED_APP="${PELKO_BUNDLE_DIR}")
endif()
