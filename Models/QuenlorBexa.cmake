# Build definition of the Quenlor Bexa model library.
set(MODEL_NAME          QuenlorBexa)
set(MODEL_BUNDLE_ID     "com.quenlor.frameworks.Bexa")
set(MODEL_RESOURCE      "ScanInfoQuenlorBexa")
# Used instead of MODEL_RESOURCE when the device's USB serial number reads 20100611 (empty: never).
set(MODEL_RESOURCE_DATED "ScanInfoQuenlorBexa_20100611")
set(MODEL_PRODUCT       "Quenlor Tarvelune Bexa")
set(MODEL_USB_VENDOR    0x3A7C)
set(MODEL_USB_PRODUCT   0x0A02)
# Processors the model is delivered for; a build makes the library for its own processor only
# (the 32-bit x86 build: cmake/i386-linux-gnu.cmake).
set(MODEL_PROCESSORS    "x86_64")
