// What the device-set, driver-store and configuration-manager operations
// share: the tree's transaction and small helpers over nodes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/setupapi/internal/treefile.h"

namespace zel::devtree {

// Runs `op` on the current tree (bus devices merged in) under the
// machine-wide device lock; writes the tree back when `op` says it changed.
// Answers op's result, or the error that kept it from running or the change
// from being written.
DWORD Transact(const std::function<DWORD(Tree& tree, bool& changed)>& op);

// <root>/devices, created when missing; empty when it cannot be.
std::filesystem::path DevicesFolder();

bool IsRootEnumerated(std::u16string_view instanceId);
Node* FindNode(Tree& tree, std::u16string_view instanceId);
// The entries of a multi-string, up to the first empty one or the end.
std::vector<std::u16string_view> SplitMultiString(std::u16string_view list);

}  // namespace zel::devtree
