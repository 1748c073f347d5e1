# cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch folder> -DJUCE_CONFIG_DIR=<folder of JUCEConfig.cmake>
#       -DJUCE_MODULES_DIR=<JUCE's modules> -DNINJA=<ninja> -DC_COMPILER=<cc> -DCXX_COMPILER=<c++>
#       -P CopiesFollowJuce.cmake
#
# Copies JUCE's modules and package configuration into WORK_DIR, configures the project there
# against them, then changes each JUCE file the configuration reads to make a corrected copy, one
# at a time: building the tree's build.ninja must configure again and the copy must then hold the
# change. Last, a change the VST3 correction cannot apply to must stop the build. The scratch
# folder is removed when every check passes.

foreach(var SOURCE_DIR WORK_DIR JUCE_CONFIG_DIR JUCE_MODULES_DIR NINJA C_COMPILER CXX_COMPILER)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "${var} is not given")
    endif()
endforeach()

# JUCE's file (in the modules folder) and the configuration's copy of it (in the build tree).
set(copies
    "juce_events/timers/juce_Timer.cpp|juce_events_copy/juce_Timer.cpp"
    "juce_events/juce_events.cpp|juce_events_copy/juce_events.cpp"
    "juce_core/native/juce_posix_SharedCode.h|juce_core_copy/juce_posix_SharedCode.h"
    "juce_core/juce_core.cpp|juce_core_copy/juce_core.cpp"
    "juce_audio_processors/format_types/juce_VST3Common.h|plugins/juce_vst3_mapping_fix/juce_audio_processors/format_types/juce_VST3Common.h"
    "juce_audio_plugin_client/utility/juce_LinuxMessageThread.h|plugins/juce_vst3_client/juce_audio_plugin_client/utility/juce_LinuxMessageThread.h"
    "juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp|plugins/juce_vst3_client/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp"
    "juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp|plugins/juce_vst3_client/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")

set(modules "${WORK_DIR}/modules")
set(config "${WORK_DIR}/juce-config")
set(tree "${WORK_DIR}/tree")

# JUCE's package with its modules somewhere else: the configuration names the modules folder.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY "${JUCE_MODULES_DIR}/" DESTINATION "${modules}")
file(COPY "${JUCE_CONFIG_DIR}/" DESTINATION "${config}")
file(READ "${config}/JUCEConfig.cmake" config_text)
string(FIND "${config_text}" "${JUCE_MODULES_DIR}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${JUCE_CONFIG_DIR}/JUCEConfig.cmake does not name ${JUCE_MODULES_DIR}")
endif()
string(REPLACE "${JUCE_MODULES_DIR}" "${modules}" config_text "${config_text}")
file(WRITE "${config}/JUCEConfig.cmake" "${config_text}")

execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${tree}" -G Ninja
        "-DCMAKE_MAKE_PROGRAM=${NINJA}" "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
        -DCMAKE_BUILD_TYPE=Release -DTAVI_BUILD_TESTS=OFF "-DJUCE_DIR=${config}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "configuring against the copied JUCE failed:\n${output}")
endif()

set(failed "")
set(index 0)
foreach(pair IN LISTS copies)
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 juce_file)
    list(GET pair 1 copy)
    if(NOT EXISTS "${tree}/${copy}")
        message(FATAL_ERROR "the configuration made no ${copy}")
    endif()

    # What a package update does to the file, in a way every correction still applies to. The
    # pause keeps the change out of the file-system clock tick in which build.ninja was written:
    # a file is only newer than build.ninja when its time is greater.
    execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 0.05)
    math(EXPR index "${index} + 1")
    set(change "// changed by a JUCE update (${index})")
    file(APPEND "${modules}/${juce_file}" "\n${change}\n")

    execute_process(COMMAND "${NINJA}" -C "${tree}" build.ninja
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    file(READ "${tree}/${copy}" copy_text)
    string(FIND "${copy_text}" "${change}" at)
    if(NOT result EQUAL 0)
        string(APPEND failed "\n${juce_file}: the build failed:\n${output}")
    elseif(NOT output MATCHES "Re-running CMake")
        string(APPEND failed "\n${juce_file} changed: the build did not configure again")
    elseif(at EQUAL -1)
        string(APPEND failed "\n${juce_file} changed: ${copy} was not made again")
    else()
        message(STATUS "${juce_file} changed: configured again, ${copy} made again")
    endif()
endforeach()

# An update that takes away a line the VST3 correction replaces stops the next build, as the
# first configuration would have stopped.
execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 0.05)
set(vst3_common "${modules}/juce_audio_processors/format_types/juce_VST3Common.h")
file(READ "${vst3_common}" text)
string(REPLACE "const auto mapping = map[busIndex];" "const auto mappingOfBus = map[busIndex];" text "${text}")
file(WRITE "${vst3_common}" "${text}")
execute_process(COMMAND "${NINJA}" -C "${tree}" build.ninja
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REGEX REPLACE "[ \n]+" " " flat_output "${output}") # CMake wraps its messages
if(result EQUAL 0 OR NOT flat_output MATCHES "juce_VST3Common.h is not the one this build corrects")
    string(APPEND failed "
a JUCE update without a line the VST3 correction needs did not stop the build:
${output}")
endif()

if(NOT failed STREQUAL "")
    message(FATAL_ERROR "stale copies of JUCE files (tree kept in ${tree}):${failed}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
