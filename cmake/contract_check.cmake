# The tools and the scenario tests reach the plug-in only through its
# exports, the host blocks and the D2XX functions: of src/plugin they may see
# the contract folder alone. Checked on every configure, so a target that
# adds the plug-in's tree to its include path or links its core fails here.
function(vx_check_contract_only dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(dirs ${target} ${property})
      foreach(d IN LISTS dirs)
        if(d MATCHES "src/plugin([/>]|$)" AND NOT d MATCHES "src/plugin/contract([/>]|$)")
          message(FATAL_ERROR "${target} (${dir}) has ${d} on its include path; "
                              "the tools and scenario tests see only src/plugin/contract")
        endif()
      endforeach()
    endforeach()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libs ${target} ${property})
      if(libs AND "vx_plugin_core" IN_LIST libs)
        message(FATAL_ERROR "${target} (${dir}) links vx_plugin_core; "
                            "the tools and scenario tests use the plug-in only as a loaded library")
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vx_check_contract_only(${sub})
  endforeach()
endfunction()

set(VX_CONTRACT_ONLY_DIRS tools/board tools/testhost programs/vx-testhost programs/vx-decode src/dryrun)
if(TARGET vx_scenario_tests)  # the scenario tests are part of the Linux build only
  list(APPEND VX_CONTRACT_ONLY_DIRS tests/scenarios)
endif()
foreach(dir IN LISTS VX_CONTRACT_ONLY_DIRS)
  vx_check_contract_only(${CMAKE_SOURCE_DIR}/${dir})
endforeach()
