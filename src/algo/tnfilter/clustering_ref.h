#pragma once
// The clustering model as a filter that scores against it holds it: the
// filter the algo builds refers to the run's model (shared, only read in
// the predicting pass); a learning copy owns a private copy of the model as
// it stands, because scoring may add entries to the variant-type prior
// table, which go back into the run's model when the copy is merged.
#include <memory>
#include <string>

#include "algo/tnfilter/somatic_clustering.h"
#include "algo/tnfilter/tn_filter.h"

class ClusteringRef {
 public:
  // Throws std::logic_error when the context carries no model.
  ClusteringRef(const TNFilterContext& context, const std::string& id);
  ClusteringRef(const ClusteringRef& other);
  ClusteringRef& operator=(const ClusteringRef&) = delete;

  SomaticClustering& model() const { return *model_; }
  // Takes in the prior entries a learning copy met.
  void mergePriors(const ClusteringRef& learned) { model_->merge_variant_priors(*learned.model_); }

 private:
  SomaticClustering* model_;  // the run's model, or owned_
  std::unique_ptr<SomaticClustering> owned_;
};
