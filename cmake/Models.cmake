# Builds one shared library per model definition in Models/ that names this build's processor
# (QUENLOR_PROCESSOR, cmake/Processor.cmake); QUENLOR_MODEL_LIBRARIES lists them. The model table
# holds every model whatever the processor: the tests run each model's simulated scanner.
#
# Every library holds the same driver, platform and simulator objects, the glue that lets
# QUENLOR_SIMULATOR=1 point it at its simulated scanner, one small unit that names its model, and
# one that installs the clock the environment asks for while the library loads (Models/LibraryLoad.cpp).
# Its layout is <Model>/lib<Model>.so with the model's settings in <Model>/Resources/ beside it.
# Only the driver's entry points are exported (a version script keeps libstdc++ template instances
# hidden).

file(GLOB QUENLOR_MODEL_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Models/*.cmake)
list(SORT QUENLOR_MODEL_FILES)

set(QUENLOR_MODEL_ROWS "")
set(QUENLOR_SIM_MODEL_ROWS "")
set(QUENLOR_MODELS "")
set(QUENLOR_MODEL_LIBRARIES "")
set(index 0)
foreach(model_file IN LISTS QUENLOR_MODEL_FILES)
  unset(MODEL_RESOURCE_DATED)
  unset(MODEL_PROCESSORS)
  include(${model_file})
  if(QUENLOR_PROCESSOR IN_LIST MODEL_PROCESSORS)
    list(APPEND QUENLOR_MODEL_LIBRARIES ${MODEL_NAME})
  endif()
  string(APPEND QUENLOR_MODEL_ROWS
    "    {\"${MODEL_NAME}\", \"${MODEL_BUNDLE_ID}\", \"${MODEL_RESOURCE}\", \"${MODEL_RESOURCE_DATED}\",\n"
    "     \"${MODEL_PRODUCT}\", ${MODEL_USB_VENDOR}, ${MODEL_USB_PRODUCT}},\n")
  list(APPEND QUENLOR_MODELS ${MODEL_NAME})
  set(QUENLOR_MODEL_INDEX_${MODEL_NAME} ${index})
  math(EXPR index "${index} + 1")
  # The model's simulated hardware, beside its definition, built in as text.
  set(sim_file ${CMAKE_SOURCE_DIR}/Models/${MODEL_NAME}.sim.plist)
  if(EXISTS ${sim_file})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sim_file})
    file(READ ${sim_file} sim_text)
    string(APPEND QUENLOR_SIM_MODEL_ROWS "    {\"${MODEL_NAME}\", R\"plist(${sim_text})plist\"},\n")
  endif()
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/ModelTable.h.in ${CMAKE_BINARY_DIR}/generated/ModelTable.h @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/SimModelTable.h.in ${CMAKE_BINARY_DIR}/generated/simulator/SimModelTable.h @ONLY)
if(NOT QUENLOR_MODEL_LIBRARIES)
  message(FATAL_ERROR "no model in Models/ is built for ${QUENLOR_PROCESSOR}")
endif()

# The fuzz build needs the model table only.
if(QUENLOR_FUZZ)
  return()
endif()

set(version_script ${CMAKE_BINARY_DIR}/generated/exports.map)
list(JOIN QUENLOR_ENTRY_POINTS "; " entry_list)
file(WRITE ${version_script} "{\n  global: ${entry_list};\n  local: *;\n};\n")

foreach(MODEL_NAME IN LISTS QUENLOR_MODEL_LIBRARIES)
  set(MODEL_INDEX ${QUENLOR_MODEL_INDEX_${MODEL_NAME}})
  set(model_unit ${CMAKE_BINARY_DIR}/generated/ThisModel_${MODEL_NAME}.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/ThisModel.cpp.in ${model_unit} @ONLY)
  add_library(${MODEL_NAME} SHARED ${model_unit} ${CMAKE_SOURCE_DIR}/Models/LibraryLoad.cpp)
  target_link_libraries(${MODEL_NAME} PRIVATE ${QUENLOR_SIMULATED_DRIVER})
  target_link_options(${MODEL_NAME} PRIVATE -Wl,--version-script=${version_script} -Wl,--no-undefined)
  set_target_properties(${MODEL_NAME} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${MODEL_NAME}
    LINK_DEPENDS ${version_script})

  # The settings beside the library, copied afresh whenever one of them changes.
  set(resource_out ${CMAKE_BINARY_DIR}/${MODEL_NAME}/Resources)
  file(REMOVE_RECURSE ${resource_out})
  file(GLOB resources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Resources/${MODEL_NAME}/*.plist)
  foreach(resource IN LISTS resources)
    get_filename_component(resource_name ${resource} NAME)
    configure_file(${resource} ${resource_out}/${resource_name} COPYONLY)
  endforeach()
endforeach()
