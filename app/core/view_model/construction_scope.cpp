/*
 * Guards nested view-model constructions with a stack of lineage entries and a pointer to the
 * innermost scope. constructViewModel checks the lineage, enters a scope, runs the creator, then
 * closes or aborts that scope before restoring the outer one. registerCleanup finds the scope
 * through the shared state, so code deep inside the creator needs no reference to it.
 */
#include "app/core/view_model/construction_scope.h"

#include "app/core/view_model/view_model_error.h"
#include "app/core/view_model/view_model_type.h"
#include "engine/threads/thread_affinity.h"

#include <QStringList>

namespace tl {
namespace {

// Process-wide, touched only from the UI thread.
struct ConstructionState {
    ConstructionScope* current = nullptr;
    std::vector<LineageEntry> lineage;
};

ConstructionState& constructionState() {
    TL_ASSERT_MAIN_THREAD();
    static ConstructionState state;
    return state;
}

QString lineageText(const LineageEntry& entry) {
    return entry.typeName +
           (entry.unkeyed ? QStringLiteral("(unkeyed)") : QLatin1Char('(') + toString(entry.key) + QLatin1Char(')'));
}

}  // namespace

void ConstructionScope::registerCleanup(std::function<void()> cleanup) {
    ConstructionScope* scope = constructionState().current;
    if (!scope || scope->closed_) return;
    scope->cleanups_.push_back(std::move(cleanup));
}

void ConstructionScope::close() {
    closed_ = true;
    cleanups_.clear();
}

void ConstructionScope::abort() {
    closed_ = true;
    // The list is moved out and the scope marked closed first, so a cleanup that registers another
    // cannot change the list being walked.
    const std::vector<std::function<void()>> cleanups = std::exchange(cleanups_, {});
    for (const auto& cleanup : cleanups) {
        try {
            cleanup();
        } catch (...) {
            // The construction's own error is the one that matters.
        }
    }
}

std::shared_ptr<InstanceHandle> constructViewModel(const ViewModelType& type, const InstanceKey& key, bool unkeyed,
                                                   const std::function<std::shared_ptr<InstanceHandle>()>& creator) {
    ConstructionState& state = constructionState();
    const LineageEntry entry{type.id, type.name, key, unkeyed};
    for (const LineageEntry& existing : state.lineage) {
        if (existing.type != entry.type) continue;
        // A keyed request clashes with an unkeyed entry or with its own key: inside A(1), A(2) may
        // be built but a second A(1) may not. An unkeyed request clashes with any entry of its
        // type.
        if (!unkeyed && (existing.unkeyed || existing.key != key)) continue;
        QStringList chain;
        for (const LineageEntry& item : state.lineage) chain << lineageText(item);
        chain << lineageText(entry);
        throw ViewModelError(QStringLiteral("Circular ViewModel construction detected: ") +
                             chain.join(QStringLiteral(" -> ")) +
                             QStringLiteral(". Unkeyed ViewModels are compared by type within the current construction "
                                            "lineage; use explicit distinct keys only for intentional nesting."));
    }

    ConstructionScope scope;
    ConstructionScope* const previous = state.current;
    // The scope lives in this stack frame, so both ways out must restore the previous pointer
    // before it goes.
    state.current = &scope;
    state.lineage.push_back(entry);
    const auto restore = [&] {
        state.lineage.pop_back();
        state.current = previous;
    };
    try {
        std::shared_ptr<InstanceHandle> result = creator();
        scope.close();
        restore();
        return result;
    } catch (...) {
        // Aborting comes before restoring, so a cleanup registered meanwhile meets this closed
        // scope and is dropped instead of landing in the outer one.
        scope.abort();
        restore();
        throw;
    }
}

}  // namespace tl
