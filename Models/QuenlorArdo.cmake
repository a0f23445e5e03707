# Build definition of the Quenlor Ardo model library.
set(MODEL_NAME          QuenlorArdo)
set(MODEL_BUNDLE_ID     "com.quenlor.frameworks.Ardo")
set(MODEL_RESOURCE      "ScanInfoQuenlorArdo")
# Used instead of MODEL_RESOURCE when the device's USB serial number reads 20100611 (empty: never).
set(MODEL_RESOURCE_DATED "ScanInfoQuenlorArdo_20100611")
set(MODEL_PRODUCT       "Quenlor Ardo")
set(MODEL_USB_VENDOR    0x3A7C)
set(MODEL_USB_PRODUCT   0x0A01)
# Processors the model is delivered for; a build makes the library for its own processor only
# (the 32-bit x86 build: cmake/i386-linux-gnu.cmake).
set(MODEL_PROCESSORS    "x86_64;i386")
