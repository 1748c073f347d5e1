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

# tavi_replace_once(<text var> <failed var> <old> <new>): replaces <old>, which must occur exactly
# once in the text (a line of a JUCE file that this build corrects); otherwise leaves the text
# alone and sets <failed var> to <old>.
function(tavi_replace_once text_var failed_var old new)
    string(FIND "${${text_var}}" "${old}" first)
    string(FIND "${${text_var}}" "${old}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        set(${failed_var} "${old}" PARENT_SCOPE)
        return()
    endif()
    string(REPLACE "${old}" "${new}" text "${${text_var}}")
    set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

# tavi_read_juce_file(<file> <text var>): reads a JUCE file that this build makes a corrected copy
# of. The file becomes a configure dependency: once a package update changes it, the next build
# configures again and remakes the copy from it.
function(tavi_read_juce_file file text_var)
    file(READ "${file}" text)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

# tavi_write_copy(<file> <text>): writes a corrected copy, touching it only when its text changes,
# so that a configuration that changes nothing rebuilds nothing.
function(tavi_write_copy file text)
    file(WRITE "${file}.new" "${text}")
    configure_file("${file}.new" "${file}" COPYONLY)
endfunction()

# tavi_compile_module_from_copy(<module> <copy dir> <file> <corrected text> <failed var>): every JUCE
# library of this build compiles JUCE's <module> from a copy of its .cpp in <copy dir>, which
# includes JUCE's own files for everything but <file> (a path inside the module), whose corrected
# text is written beside it. When the module's .cpp does not include <file>, nothing is written and
# <failed var> is set to the include it looked for.
function(tavi_compile_module_from_copy module copy_dir file corrected_text failed_var)
    set(module_dir "${JUCE_MODULES_DIR}/${module}")
    tavi_read_juce_file("${module_dir}/${module}.cpp" module_text)
    string(REGEX REPLACE "#include \"([^\"]+)\"" "#include \"${module_dir}/\\1\"" module_text "${module_text}")
    get_filename_component(name "${file}" NAME)
    set(not_found "")
    tavi_replace_once(module_text not_found
        "#include \"${module_dir}/${file}\""
        "#include \"${copy_dir}/${name}\"")
    if(NOT not_found STREQUAL "")
        set(${failed_var} "${not_found}" PARENT_SCOPE)
        return()
    endif()
    tavi_write_copy("${copy_dir}/${name}" "${corrected_text}")
    tavi_write_copy("${copy_dir}/${module}.cpp" "${module_text}")
    set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES "${copy_dir}/${module}.cpp")
endfunction()

# JUCE 7.0.5's timer thread wakes at least every 100 ms for as long as it exists, with timers or
# without: ten wakeups a second in every idle module. Every JUCE library of this build compiles
# juce_events from a copy whose timer thread sleeps until its first timer is due (starting or
# changing a timer wakes it, as before). The copy includes JUCE's own files for everything else.
#
# Each pass of the thread takes the time since its last pass off every countdown. After a long
# sleep that would charge a timer started or changed during the sleep with all of it, and the
# timer would fire at once. In the copy, the thread's last pass is a member read and written under
# the timer lock: a timer started or changed gets the time since that pass on top of its period, so
# it counts from the moment it was started or changed; the order of the queue is JUCE's.
tavi_read_juce_file("${JUCE_MODULES_DIR}/juce_events/timers/juce_Timer.cpp" timer_text)
set(not_found "")
tavi_replace_once(timer_text not_found
    "wait (jlimit (1, 100, timeUntilFirstTimer));"
    "wait (jmax (1, timeUntilFirstTimer)); // until the first timer is due")
tavi_replace_once(timer_text not_found
"        auto lastTime = Time::getMillisecondCounter();
        ReferenceCountedObjectPtr<CallTimersMessage> messageToSend (new CallTimersMessage());

        while (! threadShouldExit())
        {
            auto now = Time::getMillisecondCounter();
            auto elapsed = (int) (now >= lastTime ? (now - lastTime)
                                                  : (std::numeric_limits<uint32>::max() - (lastTime - now)));
            lastTime = now;

            auto timeUntilFirstTimer = getTimeUntilFirstTimer (elapsed);
"
"        ReferenceCountedObjectPtr<CallTimersMessage> messageToSend (new CallTimersMessage());

        while (! threadShouldExit())
        {
            auto timeUntilFirstTimer = getTimeUntilFirstTimer();
")
tavi_replace_once(timer_text not_found
"    int getTimeUntilFirstTimer (int numMillisecsElapsed)
    {
        const LockType::ScopedLockType sl (lock);
"
"    // The thread's last pass over the timers, from which every countdown counts (under the lock).
    uint32 lastTime = Time::getMillisecondCounter();

    static int millisecondsBetween (uint32 earlier, uint32 later) noexcept
    {
        return (int) (later >= earlier ? (later - earlier)
                                       : (std::numeric_limits<uint32>::max() - (earlier - later)));
    }

    // A timer started or changed now: its period, plus the time since the last pass, which the
    // next pass takes off again, plus the part of a millisecond that the counter has already
    // passed (under the lock).
    int countdownFromNow (const Timer* t) const noexcept
    {
        return (int) jmin ((int64) std::numeric_limits<int>::max(),
                           (int64) t->timerPeriodMs + millisecondsBetween (lastTime, Time::getMillisecondCounter()) + 1);
    }

    int getTimeUntilFirstTimer()
    {
        const LockType::ScopedLockType sl (lock);

        auto now = Time::getMillisecondCounter();
        auto numMillisecsElapsed = millisecondsBetween (lastTime, now);
        lastTime = now;
")
tavi_replace_once(timer_text not_found
    "timers.push_back ({ t, t->timerPeriodMs });"
    "timers.push_back ({ t, countdownFromNow (t) });")
tavi_replace_once(timer_text not_found
    "auto newCountdown = t->timerPeriodMs;"
    "auto newCountdown = countdownFromNow (t);")
if(not_found STREQUAL "")
    tavi_compile_module_from_copy(juce_events "${CMAKE_BINARY_DIR}/juce_events_copy" timers/juce_Timer.cpp
                                  "${timer_text}" not_found)
endif()
if(NOT not_found STREQUAL "")
    message(WARNING "JUCE's timer thread (juce_events/timers/juce_Timer.cpp) is not the one this build "
                    "corrects: \"${not_found}\" does not occur there exactly once. Every module keeps "
                    "JUCE's own timer thread, which wakes ten times a second while idle.")
endif()

# JUCE 7.0.5's ChildProcess made the child's argument vector after fork(), allocating in the child
# of a process with other threads. Every editor's first window starts one (JUCE asks gsettings for
# the desktop theme): where another thread held the allocator's lock at the fork, the child waits
# for it for good, left behind spinning once the parent gives up on it after 200 ms (seen with
# AddressSanitizer's allocator, whose lock a fork does not reset as glibc's does). Every JUCE
# library of this build compiles juce_core from a copy whose child only calls what is safe after
# fork(): the vector is made before it. The copy includes JUCE's own files for everything else.
tavi_read_juce_file("${JUCE_MODULES_DIR}/juce_core/native/juce_posix_SharedCode.h" posix_text)
set(not_found "")
tavi_replace_once(posix_text not_found
"        int pipeHandles[2] = {};

        if (pipe (pipeHandles) == 0)
        {
            auto result = fork();
"
"        // The child may only call what is safe after fork() until it execs: its arguments are
        // made here.
        Array<char*> argv;

        for (auto& arg : arguments)
            if (arg.isNotEmpty())
                argv.add (const_cast<char*> (arg.toRawUTF8()));

        argv.add (nullptr);
        const char* const exePath = exe.toRawUTF8();

        int pipeHandles[2] = {};

        if (pipe (pipeHandles) == 0)
        {
            auto result = fork();
")
tavi_replace_once(posix_text not_found
"                close (pipeHandles[1]);

                Array<char*> argv;

                for (auto& arg : arguments)
                    if (arg.isNotEmpty())
                        argv.add (const_cast<char*> (arg.toRawUTF8()));

                argv.add (nullptr);

                execvp (exe.toRawUTF8(), argv.getRawDataPointer());
                _exit (-1);
"
"                close (pipeHandles[1]);

                execvp (exePath, argv.getRawDataPointer());
                _exit (-1);
")
if(not_found STREQUAL "")
    tavi_compile_module_from_copy(juce_core "${CMAKE_BINARY_DIR}/juce_core_copy" native/juce_posix_SharedCode.h
                                  "${posix_text}" not_found)
endif()
if(NOT not_found STREQUAL "")
    message(WARNING "JUCE's child process (juce_core/native/juce_posix_SharedCode.h) is not the one this "
                    "build corrects: \"${not_found}\" does not occur there exactly once. Every module keeps "
                    "JUCE's own, whose child allocates after fork().")
endif()
