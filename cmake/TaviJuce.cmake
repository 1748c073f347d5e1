# Builds the JUCE modules once into a static library that several targets link.
#
# JUCE's CMake modules are INTERFACE libraries whose sources compile into every target that
# links them. Linking them PRIVATE into one static library compiles them once; consumers get
# the headers and definitions through the INTERFACE properties set below.
#
#   tavi_add_juce_library(<name> [HOSTING] [DSP])
#     HOSTING  also build JUCE's VST3 hosting (tests only: the plug-ins never host)
#     DSP      also build juce_dsp (benchmarks compare against its reverb)
function(tavi_add_juce_library name)
    cmake_parse_arguments(ARG "HOSTING;DSP" "" "" ${ARGN})

    add_library(${name} STATIC)

    set(modules
        juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_graphics
        juce::juce_gui_basics juce::juce_gui_extra juce::juce_audio_basics
        juce::juce_audio_processors)
    if(ARG_DSP)
        list(APPEND modules juce::juce_audio_formats juce::juce_dsp)
    endif()

    target_link_libraries(${name} PRIVATE ${modules})

    set(defs
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=1
        JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_USE_LAME_AUDIO_FORMAT=0
        JUCE_USE_WINDOWS_MEDIA_FORMAT=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
    if(ARG_HOSTING)
        # A test host runs its own message loop while it waits for a plug-in's notifications.
        list(APPEND defs JUCE_PLUGINHOST_VST3=1 JUCE_MODAL_LOOPS_PERMITTED=1)
    else()
        list(APPEND defs JUCE_PLUGINHOST_VST3=0 JUCE_MODAL_LOOPS_PERMITTED=0)
    endif()

    target_compile_definitions(${name} PUBLIC ${defs})

    # JUCE's module targets give these to what links them directly (the plug-in wrappers);
    # every unit that includes JUCE through this library must agree with them, or JUCE's
    # debug/release check stops the link of a Debug build.
    target_compile_definitions(${name} PUBLIC
        "$<IF:$<CONFIG:Debug>,DEBUG=1;_DEBUG=1,NDEBUG=1;_NDEBUG=1>")

    if(TAVI_CHECKED)
        # Each copy of JUCE gets its own handler of failed assertions.
        target_sources(${name} PRIVATE "${TAVI_CHECKED_SUPPORT_DIR}/JuceAssertions.cpp")
    endif()

    # Re-export what the modules give the library privately: their include paths and the
    # JUCE_MODULE_AVAILABLE_* / JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED definitions.
    target_include_directories(${name} INTERFACE
        $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    foreach(module IN LISTS modules)
        string(REPLACE "juce::" "" bare ${module})
        target_compile_definitions(${name} INTERFACE JUCE_MODULE_AVAILABLE_${bare}=1)
    endforeach()
    target_compile_definitions(${name} INTERFACE JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)

    # libcurl 7.68.0 is the oldest the update check runs on (it waits with curl_multi_poll and
    # is woken by curl_multi_wakeup); options of later versions are used where the running one
    # has them.
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(TAVI_JUCE_SYSLIBS REQUIRED IMPORTED_TARGET
        libcurl>=7.68.0 freetype2 fontconfig libpng libjpeg zlib)
    target_link_libraries(${name}
        PUBLIC PkgConfig::TAVI_JUCE_SYSLIBS ${CMAKE_DL_LIBS} pthread rt
        PRIVATE juce::juce_recommended_config_flags)

    set_target_properties(${name} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        VISIBILITY_INLINES_HIDDEN ON
        CXX_VISIBILITY_PRESET hidden
        C_VISIBILITY_PRESET hidden)
endfunction()
