# The layers of the program and what each of them links: the dependency graph of its targets,
# in one place. Included at the end of the top-level CMakeLists, once every target exists.
#
# Each line is a layer, the layers above first: the layers of ours that it links, and the
# outside libraries that it links. A layer links only downward, and only what its line
# names; its targets may also link each other. The graph itself is checked to point only
# downward.
#
# The test programs of tests/<layer> may reach, through everything they link, only their
# layer, what that layer may reach, and the test support (GoogleTest, QtTest, the test
# entries of tests/support): the wave input and its tests have QtCore and no widgets.
#
# The test Layers.TargetsLinkOnlyDownward (cmake/CheckLayers.cmake) holds every target of
# the build to this graph, through the link libraries CMake has for it.
set(KELVARA_LAYER_GRAPH
    # layer    | ours                            | outside
    "app       | analysis ui chart kernel wavein | "
    "chart     | ui                              | Qt6::Widgets"
    "ui        | messages kernel                 | Qt6::Widgets X11::xcb PkgConfig::WaylandClient"
    "wavein    | messages kernel                 | Qt6::Core PkgConfig::Pulse PkgConfig::PortAudio PkgConfig::Soxr Threads::Threads dl"
    "analysis  |                                 | "
    "messages  |                                 | Qt6::Core"
    "kernel    |                                 | "
)
# Outside libraries that only tests link.
set(KELVARA_TEST_SUPPORT_LIBRARIES GTest::gtest GTest::gtest_main Qt6::Test)

# The folder of each layer's targets.
function(kelvara_layer_folder layer out)
    if(layer STREQUAL "app" OR layer STREQUAL "analysis")
        set(${out} ${PROJECT_SOURCE_DIR}/${layer} PARENT_SCOPE)
    else()
        set(${out} ${PROJECT_SOURCE_DIR}/platform/${layer} PARENT_SCOPE)
    endif()
endfunction()

# What `target` links directly, as a generator expression: an interface library has only what
# it hands on.
function(kelvara_target_links target out)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        set(property INTERFACE_LINK_LIBRARIES)
    else()
        set(property LINK_LIBRARIES)
    endif()
    set(${out} "$<JOIN:$<TARGET_PROPERTY:${target},${property}>, >" PARENT_SCOPE)
endfunction()

# Writes the graph and every target's direct link libraries for the check, one line each:
#   graph|<layer>|<ours>|<outside>
#   layer|<layer>|<target>|<link libraries>       a target of the layer's folder
#   test|<layer>|<target>|<link libraries>        a test program of tests/<layer>
#   support|-|<target>|<link libraries>           what the tests share (tests/, support/)
function(kelvara_write_layer_links file)
    set(content "")
    set(layers "")
    foreach(line IN LISTS KELVARA_LAYER_GRAPH)
        string(REPLACE "|" ";" fields "${line}")
        list(GET fields 0 layer)
        list(GET fields 1 ours)
        list(GET fields 2 outside)
        string(STRIP "${layer}" layer)
        string(STRIP "${ours}" ours)
        string(STRIP "${outside}" outside)
        string(APPEND content "graph|${layer}|${ours}|${outside}\n")
        list(APPEND layers ${layer})
    endforeach()
    string(REPLACE ";" " " support "${KELVARA_TEST_SUPPORT_LIBRARIES}")
    string(APPEND content "testsupport|${support}\n")
    set(support_folders ${PROJECT_SOURCE_DIR}/tests)
    foreach(layer IN LISTS layers)
        kelvara_layer_folder(${layer} folder)
        get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            kelvara_target_links(${target} links)
            string(APPEND content "layer|${layer}|${target}|${links}\n")
        endforeach()
        if(KELVARA_TESTS_BUILT AND IS_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/${layer})
            get_property(targets DIRECTORY ${PROJECT_SOURCE_DIR}/tests/${layer}
                         PROPERTY BUILDSYSTEM_TARGETS)
            foreach(target IN LISTS targets)
                get_target_property(type ${target} TYPE)
                if(type STREQUAL "EXECUTABLE")
                    set(kind test)
                else()
                    set(kind support)
                endif()
                kelvara_target_links(${target} links)
                string(APPEND content "${kind}|${layer}|${target}|${links}\n")
            endforeach()
        endif()
    endforeach()
    if(KELVARA_TESTS_BUILT)
        foreach(folder ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/support)
            get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
            foreach(target IN LISTS targets)
                kelvara_target_links(${target} links)
                string(APPEND content "support|-|${target}|${links}\n")
            endforeach()
        endforeach()
    endif()
    file(GENERATE OUTPUT ${file} CONTENT "${content}")
endfunction()

set(kelvara_layer_links ${CMAKE_BINARY_DIR}/layers/links.txt)
kelvara_write_layer_links(${kelvara_layer_links})
if(KELVARA_TESTS_BUILT)
    add_test(NAME Layers.TargetsLinkOnlyDownward
        COMMAND ${CMAKE_COMMAND} -DLINKS=${kelvara_layer_links}
                -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake)
    set_tests_properties(Layers.TargetsLinkOnlyDownward PROPERTIES LABELS unit TIMEOUT 60)
endif()
