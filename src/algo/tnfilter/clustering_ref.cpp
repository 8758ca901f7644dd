/*
 * Binds a filter to the run's clustering model, and gives every copy of that filter a model of its
 * own.
 */
#include "algo/tnfilter/clustering_ref.h"

#include <stdexcept>

ClusteringRef::ClusteringRef(const TNFilterContext& context, const std::string& id) : model_(context.clustering) {
  if (!model_) throw std::logic_error(id + " filter created without the clustering model");
}

ClusteringRef::ClusteringRef(const ClusteringRef& other)
    : owned_(std::make_unique<SomaticClustering>(*other.model_)) {
  // Without this, scoring through the copy would go on using the source's model.
  model_ = owned_.get();
  model_->setShared(false);
}
