// What distinguishes one model library from another: names, settings resources and USB ids.
#pragma once
#include <cstdint>

struct ModelInfo {
    const char* name;           // library name, e.g. "QuenlorArdo"
    const char* bundleId;       // "com.quenlor.frameworks.<Model>"
    const char* resource;       // settings property list (type "plist")
    const char* datedResource;  // used instead when the USB serial reads 20100611; "" for none
    const char* product;        // product string reported by the older command interface
    uint16_t vendorId;
    uint16_t productId;
};

// The model this library is built for (defined once per model library; tests choose their own).
const ModelInfo& ThisModel();
